#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "TestFiles.h"

extern char** environ;

// Child processes for the tests that drive the installed programs as a user would.
namespace testprocess {

struct Result {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;
    std::string err;
};

// This process's environment with `changes` applied (a value replaces or adds the variable).
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts argv[0] (a path) with the given environment; standard output and error go to the named
// files (or /dev/null when empty), standard input comes from /dev/null.
inline pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& changes,
                   const std::filesystem::path& outFile = {}, const std::filesystem::path& errFile = {}) {
    std::vector<std::string> environment = environmentWith(changes);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = outFile.empty() ? "/dev/null" : outFile.string();
    const std::string err = errFile.empty() ? "/dev/null" : errFile.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Waits for the child at most `limit`; a child still running then is killed (status -1).
inline int wait(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the program to its end (at most two minutes) and collects what it wrote.
inline Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& changes,
                  const std::filesystem::path& scratch) {
    static int counter = 0;
    const std::string stem = "process-" + std::to_string(++counter);
    const auto outFile = scratch / (stem + ".out");
    const auto errFile = scratch / (stem + ".err");
    Result result;
    result.status = wait(spawn(argv, changes, outFile, errFile), std::chrono::minutes(2));
    result.out = readTextFile(outFile);
    result.err = readTextFile(errFile);
    return result;
}

}  // namespace testprocess
