/*
 * Starts a private cupsd for a test and hands back control only once the scheduler takes
 * connections. The constructor builds the folder tree, fills the two configuration templates,
 * spawns the daemon in the foreground and polls its socket; the destructor ends the process. The
 * folder ties the parts together: the filled templates, the socket path and the log readers all
 * derive from it, so it must outlive the object.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestProcess.h"

// A CUPS scheduler of the test's own: its configuration, spool, cache, state and logs in `folder`,
// reached only through a socket file there (point CUPS_SERVER at socketPath()). Stopped at the end.
class PrivateCupsd {
public:
    PrivateCupsd(const std::filesystem::path& folder, bool withAuthenticatedPolicy) : folder_(folder) {
        namespace fs = std::filesystem;
        for (const char* name : {"etc", "spool", "cache", "state", "tmp", "log"}) fs::create_directories(folder_ / name);
        fs::permissions(folder_, fs::perms(0755));

        std::string conf = fill(readTextFile(templates() / "cupsd.conf.in"));
        // The erased block runs from the opening tag through the first closing tag after it. The
        // template must contain the block, since erase throws when the start is not found.
        if (!withAuthenticatedPolicy) {
            const auto start = conf.find("<Policy authenticated>");
            const auto end = conf.find("</Policy>", start);
            conf.erase(start, end + std::string("</Policy>").size() - start);
        }
        // Each temporary stream is flushed and closed at the end of its statement, so both files
        // are complete before cupsd is spawned.
        std::ofstream(folder_ / "etc" / "cupsd.conf") << conf;
        std::ofstream(folder_ / "etc" / "cups-files.conf") << fill(readTextFile(templates() / "cups-files.conf.in"));

        pid_ = testprocess::spawn({"/usr/sbin/cupsd", "-f", "-c", (folder_ / "etc" / "cupsd.conf").string(), "-s",
                                   (folder_ / "etc" / "cups-files.conf").string()},
                                  {}, folder_ / "cupsd.out", folder_ / "cupsd.out");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!accepting()) {
            int status = 0;
            // WNOHANG makes this a poll: a cupsd that rejects its configuration is reported at
            // once with its output, not after the 30 seconds.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("cupsd ended: " + readTextFile(folder_ / "cupsd.out") +
                                         readTextFile(folder_ / "log" / "error_log"));
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cupsd did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateCupsd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (testprocess::wait(pid_, std::chrono::seconds(20)) < 0) ::kill(pid_, SIGKILL);
        }
    }
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    std::string socketPath() const { return (folder_ / "cups.sock").string(); }
    std::filesystem::path printersConf() const { return folder_ / "etc" / "printers.conf"; }
    std::string errorLog() const { return readTextFile(folder_ / "log" / "error_log"); }

private:
    static std::filesystem::path templates() { return PAVLUNE_CUPS_TEMPLATES; }

    std::string fill(std::string text) const {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"@SOCKET@", socketPath()},
                                         std::pair<std::string, std::string>{"@DIR@", folder_.string()}}) {
            // The search resumes behind the inserted value, so a value that itself contains the
            // key cannot cause an endless loop.
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, key.size(), value);
        }
        return text;
    }

    bool accepting() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        // One byte less than the array is copied into the zeroed address, which keeps the path
        // terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path folder_;
    // Stays -1 without a child; the destructor signals positive ids only, because kill treats 0
    // and -1 as groups of processes.
    pid_t pid_ = -1;
};
