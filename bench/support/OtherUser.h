#pragma once

// Another local user for the benchmarks that play one: a child process under that user's ids,
// started by the parent when it is ready.

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace pavlune::bench {

// Forks a child that takes `uid`'s ids and waits for the parent's go. In the parent: the child's
// pid (-1 when it could not be made) and `go`, the pipe whose first byte starts it. In the child:
// 0 once that byte has come; it ends at once when its ids cannot be taken or the parent goes
// first. Fork before any thread, and use in the child only what was prepared before the fork.
inline pid_t forkAsUser(uid_t uid, int& go) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ends[0]);
        if (pid < 0) ::close(ends[1]);
        else go = ends[1];
        return pid;
    }
    ::close(ends[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
    char byte;
    if (::read(ends[0], &byte, 1) != 1) ::_exit(0);
    ::close(ends[0]);
    return 0;
}

}  // namespace pavlune::bench
