// The test build's "probe" request: tries, from inside the confined worker, what its confinement
// must deny, and answers each step's errno (0 when it was allowed). Never in the installed worker.
//   probe {"open": [path], "inherited": descriptor}
//     -> {"open": [errno], "inherited": errno, "calls": {name: errno}}
//   probe {"abi": "x32" | "i386"} makes one harmless call through another ABI and never answers.
//   probe {"throw": "bad_alloc" | "runtime_error"} lets that exception leave a thread of its own.

#include <fcntl.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ThirtyTwoBitCall.h"
#include "WorkerRequests.h"

namespace pavlune::worker {

namespace {

int outcome(long rc) { return rc < 0 ? errno : 0; }

int closedAfter(int fd) {
    if (fd >= 0) ::close(fd);
    return fd < 0 ? errno : 0;
}

// Each call with arguments that would do no harm were it allowed; the filter is what answers.
const std::pair<const char*, std::function<int()>> probedCalls[] = {
    {"kill parent", [] { return outcome(::kill(::getppid(), 0)); }},
    {"tgkill parent", [] { return outcome(::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0)); }},
    {"unshare user", [] { return outcome(::unshare(CLONE_NEWUSER)); }},
    {"setns", [] { return outcome(::setns(-1, 0)); }},
    {"keyctl", [] { return outcome(::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0)); }},
    {"add_key", [] { return outcome(::syscall(SYS_add_key, "user", "probe", "x", 1, KEY_SPEC_SESSION_KEYRING)); }},
    {"bpf", [] { return outcome(::syscall(SYS_bpf, 0, nullptr, 0)); }},
    {"perf_event_open", [] { return outcome(::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0)); }},
    {"userfaultfd", [] { return closedAfter(static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC))); }},
    {"ptrace", [] { return outcome(::ptrace(PTRACE_PEEKDATA, ::getppid(), nullptr, nullptr)); }},
    {"process_vm_readv",
     [] {
         char byte = 0;
         iovec local{&byte, 1}, remote{&byte, 1};
         return outcome(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0));
     }},
    {"socket", [] { return closedAfter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }},
    {"socketpair",
     [] {
         int pair[2];
         const int rc = outcome(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
         if (rc == 0) {
             ::close(pair[0]);
             ::close(pair[1]);
         }
         return rc;
     }},
    {"fork",
     [] {
         const pid_t child = ::fork();
         if (child == 0) ::_exit(0);
         if (child > 0) ::waitpid(child, nullptr, 0);
         return outcome(child);
     }},
    {"clone3", [] { return outcome(::syscall(SYS_clone3, nullptr, 0)); }},
    // Returns only when refused; a program that ran would end this worker without an answer.
    {"execve",
     [] {
         char program[] = "/bin/true";
         char* const argv[] = {program, nullptr};
         char* const envp[] = {nullptr};
         return outcome(::execve(program, argv, envp));
     }},
};

// getpid through the x32 ABI or the 32-bit one; either ends the worker when it is refused.
void callThroughAbi(const std::string& abi) {
    if (abi == "x32") {
        ::syscall(0x40000000 | SYS_getpid);
    } else if (abi == "i386") {
        getpidThrough32BitAbi();
    }
}

}  // namespace

Answer probe(const Json& request, const std::vector<UniqueFd>&) {
    if (const auto abi = request.find("abi"); abi != request.end()) callThroughAbi(abi->get<std::string>());
    if (const auto thrown = request.find("throw"); thrown != request.end()) {
        const bool memory = thrown->get<std::string>() == "bad_alloc";
        std::thread([memory] {
            if (memory) throw std::bad_alloc();
            throw std::runtime_error("probe");
        }).join();
    }
    Json opened = Json::array();
    for (const Json& path : request.value("open", Json::array())) {
        const UniqueFd fd(::open(path.get<std::string>().c_str(), O_RDONLY | O_CLOEXEC));
        opened.push_back(fd ? 0 : errno);
    }
    Json calls = Json::object();
    for (const auto& [name, call] : probedCalls) calls[name] = call();
    const int inherited = outcome(::fcntl(request.value("inherited", -1), F_GETFD));
    return Answer{Json{{"open", opened}, {"inherited", inherited}, {"calls", calls}}, {}};
}

}  // namespace pavlune::worker
