#pragma once

// The daemon as its tests run it: a development root in a temporary folder, and the built
// program started on one (PAVLUNE_PRINTERD names it).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "DaemonConfiguration.h"
#include "DaemonFolders.h"
#include "ReceivedJob.h"
#include "SecureRandom.h"
#include "TestFiles.h"
#include "TestFolder.h"

namespace pavlune::daemontest {

inline const std::string authUser = "pavlune";
inline const std::string authSecret = "test-secret";

// Polls until `done` holds or the time is up; the test then checks `done` itself.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    writeTextFile(path, bytes);
}

// A development root in a temporary folder, with the link on a socket inside it.
class DaemonRoot {
public:
    DaemonRoot() = default;

    std::filesystem::path root() const { return folder_.path(); }
    std::filesystem::path spool() const { return root() / "Spool"; }
    std::filesystem::path socket() const { return root() / "printerd.sock"; }
    std::string log() const { return readTextFile(root() / "Logs" / "printerd.log"); }

    DaemonFolders folders(bool withLink = true) const {
        DaemonFolders folders = DaemonFolders::underRoot(root());
        if (withLink) folders.linkSocket = socket();
        return folders;
    }

    void writeConfiguration(std::uint16_t port) const {
        const DaemonConfiguration configuration{.authUser = authUser,
                                                .authSecret = authSecret,
                                                .port = port,
                                                .printerUUID = "0c1f6e42-5d3a-4b8e-9f27-6a1d2c3b4e5f"};
        configuration.save(root() / "printerd.json");
    }

    // A job folder as the store writes it, received `age` ago.
    std::string plantJob(std::chrono::seconds age) const {
        const ReceivedJob job{.id = randomUUID(),
                              .ippJobID = 7,
                              .title = "planted",
                              .userName = "root",
                              .uid = 0,
                              .receivedAt = std::chrono::system_clock::now() - age,
                              .documentBytes = 4};
        writeFile(spool() / job.id / "document.pdf", "%PDF");
        writeFile(spool() / job.id / "job.json", job.encode());
        return job.id;
    }

private:
    TestFolder folder_;
};

// The built program, started on a root; killed when it goes.
class DaemonProgram {
public:
    explicit DaemonProgram(const std::filesystem::path& root) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::setenv("PAVLUNE_PRINTERD_ROOT", root.c_str(), 1);
            ::execl(PAVLUNE_PRINTERD, PAVLUNE_PRINTERD, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~DaemonProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, or -1 when it did not end in time or ended by a signal.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // True once the program catches SIGTERM, the last step of its start-up.
    bool handlesTermination() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                return (caught & (1ull << (SIGTERM - 1))) != 0;
            }
        }
        return false;
    }

    void signal(int number) const { ::kill(pid_, number); }

private:
    pid_t pid_ = -1;
};

}  // namespace pavlune::daemontest
