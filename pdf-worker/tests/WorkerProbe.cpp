// The test build's "probe" request: tries, from inside the confined worker, what its confinement
// must deny, and answers each step's errno (0 when it was allowed). Never in the installed worker.
//   probe {"open": [path]} -> {"open": [errno], "socket": errno, "socketpair": errno, "exec": errno}

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "WorkerRequests.h"

namespace pavlune::worker {

Answer probe(const Json& request, const std::vector<UniqueFd>&) {
    const auto outcome = [](int rc) { return rc < 0 ? errno : 0; };
    Json opened = Json::array();
    for (const Json& path : request.at("open")) {
        const UniqueFd fd(::open(path.get<std::string>().c_str(), O_RDONLY | O_CLOEXEC));
        opened.push_back(fd ? 0 : errno);
    }
    const UniqueFd inet(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int socketErrno = inet ? 0 : errno;
    int pair[2];
    const int pairErrno = outcome(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    if (pairErrno == 0) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
    // Returns only when refused; a program that ran would end this worker without an answer.
    char program[] = "/bin/true";
    char* const argv[] = {program, nullptr};
    char* const envp[] = {nullptr};
    const int execErrno = outcome(::execve(program, argv, envp));
    return Answer{Json{{"open", opened}, {"socket", socketErrno}, {"socketpair", pairErrno}, {"exec", execErrno}}, {}};
}

}  // namespace pavlune::worker
