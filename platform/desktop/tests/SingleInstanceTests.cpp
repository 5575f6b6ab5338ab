/*
 * Runs single-instance launches as real processes and checks what they print and how they exit.
 * The fixture spawns the probe on a folder inside a scratch directory and sends its output to a
 * file; two of the tests poll that file for the "primary" line before going on, because the probe
 * prints it only after claim() has returned. Children still running are kept in a list that
 * TearDown kills. The last test spawns nothing and calls SingleInstance directly on folders it has
 * to refuse.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalSocket>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SingleInstance.h"
#include "TestFolder.h"
#include "TestProcess.h"

using namespace pavlune;
using namespace std::chrono_literals;

namespace {

std::string readAll(const std::filesystem::path& file) { return readTextFile(file); }

// Waits until the file holds `text`; false after ten seconds.
bool waitForText(const std::filesystem::path& file, const std::string& text) {
    // A thousand rounds of 10 ms make up the ten seconds. The whole file is read anew each time,
    // so text that arrives in several writes is still found.
    for (int i = 0; i < 1000; ++i) {
        if (readAll(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class SingleInstanceLaunches : public ::testing::Test {
protected:
    // SetUp makes only the parent "runtime". This last folder is left to the launch, so the mode
    // check in the first test sees what the code under test created.
    std::filesystem::path folder() const { return scratch_.path() / "runtime" / "Pavlune"; }

    void SetUp() override { std::filesystem::create_directories(scratch_.path() / "runtime", ec_); }
    void TearDown() override {
        // Only children that no test has reaped may be left here: the system can give a reaped pid
        // to another process, which the kill would then hit. Tests call forget() for that reason.
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            testprocess::wait(pid, 5s);
        }
    }

    // Starts a launch that stays when it serves; its output goes to the returned file.
    std::pair<pid_t, std::filesystem::path> start(const std::vector<std::string>& urls) {
        // The counter is raised here and read again for the error file, so the first launch gets
        // launch-1.out and launch-1.err.
        const auto out = scratch_.path() / ("launch-" + std::to_string(++launches_) + ".out");
        std::vector<std::string> argv{PAVLUNE_SINGLE_INSTANCE_PROBE, folder().string()};
        argv.insert(argv.end(), urls.begin(), urls.end());
        const pid_t pid = testprocess::spawn(argv, {}, out, scratch_.path() / ("launch-" + std::to_string(launches_) + ".err"));
        running_.push_back(pid);
        return {pid, out};
    }

    // Runs a later launch to its end.
    int handOver(const std::vector<std::string>& urls) {
        // The folder comes first and the URLs after it, which is where the probe looks for them.
        std::vector<std::string> argv{PAVLUNE_SINGLE_INSTANCE_PROBE, folder().string()};
        argv.insert(argv.end(), urls.begin(), urls.end());
        // The result is 0 when the URLs were handed over and 2 when they could not be. A primary
        // must already be serving, or this probe would take that role itself and stay in its event
        // loop.
        return testprocess::run(argv, {}, scratch_.path()).status;
    }

    void forget(pid_t pid) { std::erase(running_, pid); }

    TestFolder scratch_;
    std::error_code ec_;
    std::vector<pid_t> running_;
    int launches_ = 0;
};

}  // namespace

TEST_F(SingleInstanceLaunches, LaterLaunchesHandTheirURLsOverInOrder) {
    const auto [primary, out] = start({"pavlune://own"});
    // Without this wait a later launch could win the lock and become the primary.
    ASSERT_TRUE(waitForText(out, "primary\n"));
    struct stat status {};
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // A peer that connects and says nothing holds no one up.
    QLocalSocket idle;
    idle.connectToServer(QString::fromStdString((folder() / "instance.sock").string()));
    ASSERT_TRUE(idle.waitForConnected(5000));

    // A peer that announces more than a launch may send is cut off without a receipt.
    QLocalSocket greedy;
    greedy.connectToServer(QString::fromStdString((folder() / "instance.sock").string()));
    ASSERT_TRUE(greedy.waitForConnected(5000));
    // The length is given explicitly; all four bytes are equal, so the number is 4294967295 in
    // either byte order.
    greedy.write(QByteArray("\xff\xff\xff\xff", 4));
    ASSERT_TRUE(greedy.waitForBytesWritten(5000));
    // The disconnect may already have been noticed while waiting for the write, and
    // waitForDisconnected() returns false on a socket that is no longer connected. The state is
    // therefore looked at first.
    EXPECT_TRUE(greedy.state() == QLocalSocket::UnconnectedState || greedy.waitForDisconnected(5000));
    EXPECT_EQ(greedy.bytesAvailable(), 0);

    // The idle peer is still connected here. The blank in the third URL shows that a URL arrives
    // as one piece.
    EXPECT_EQ(handOver({"pavlune://callback?code=1", "pavlune-printer://open", "https://x.example/a b"}), 0);
    EXPECT_EQ(handOver({}), 0);
    // A handover can return before the primary has printed it. Waiting for the last launch's line
    // lets the exact comparison below see the finished output.
    ASSERT_TRUE(waitForText(out, "launch 0\n"));
    // The primary's own URL is absent: the probe prints only what arrives through urlsReceived.
    EXPECT_EQ(readAll(out),
              "primary\nlaunch 3\nurl pavlune://callback?code=1\nurl pavlune-printer://open\n"
              "url https://x.example/a b\nlaunch 0\n");
}

TEST_F(SingleInstanceLaunches, TenLaunchesAtOnceMakeOnePrimary) {
    std::vector<std::pair<pid_t, std::filesystem::path>> launches;
    // Nothing waits between the starts, so all ten compete for the folder and the lock.
    for (int i = 0; i < 10; ++i) launches.push_back(start({"pavlune://launch/" + std::to_string(i)}));

    std::vector<std::filesystem::path> primaries;
    int handedOver = 0;
    std::vector<bool> ended(launches.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handedOver < 9 && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < launches.size(); ++i) {
            int status = 0;
            // With WNOHANG, waitpid() returns 0 for a child that is still running. `ended` keeps a
            // child that was already reaped from being waited for again.
            if (ended[i] || ::waitpid(launches[i].first, &status, WNOHANG) != launches[i].first) continue;
            ended[i] = true;
            forget(launches[i].first);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++handedOver;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (const auto& [pid, out] : launches) {
        // Searching backwards from position 0 can match only at the start of the file.
        if (readAll(out).rfind("primary\n", 0) == 0) primaries.push_back(out);
    }
    ASSERT_EQ(primaries.size(), 1u);
    EXPECT_EQ(handedOver, 9);
    const std::string received = readAll(primaries.front());
    for (int i = 0; i < 10; ++i) {
        const std::string url = "url pavlune://launch/" + std::to_string(i) + "\n";
        // Every URL but the primary's own arrived, each once.
        const auto first = received.find(url);
        // An absent URL is passed over here, whoever it belongs to; the line count below is what
        // catches a lost one.
        if (first == std::string::npos) continue;
        EXPECT_EQ(received.find(url, first + 1), std::string::npos);
    }
    // One "primary" line, then a "launch 1" and a "url" line for each of nine launches: 19 lines.
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1 + 9 * 2);
}

TEST_F(SingleInstanceLaunches, AfterThePrimaryIsKilledTheNextLaunchServes) {
    const auto [first, firstOut] = start({});
    ASSERT_TRUE(waitForText(firstOut, "primary\n"));
    ::kill(first, SIGKILL);
    // SIGKILL leaves the first launch no chance to tidy its folder. It has to be gone before the
    // second starts, or the second would find a living primary.
    testprocess::wait(first, 5s);
    forget(first);

    const auto [second, secondOut] = start({});
    ASSERT_TRUE(waitForText(secondOut, "primary\n"));
    EXPECT_EQ(handOver({"pavlune://after"}), 0);
    EXPECT_TRUE(waitForText(secondOut, "url pavlune://after\n"));
}

TEST(SingleInstanceFolder, AnUnsafeFolderIsRefused) {
    struct Case {
        const char* name;
        // Receives the folder to be claimed and the scratch directory around it; only the link
        // case needs the second.
        std::function<void(const std::filesystem::path&, const std::filesystem::path&)> make;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"open to others", [](const auto& folder, const auto&) {
             // The mode is set in a separate step because the one given at creation depends on the
             // umask.
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }, "open to other users"},
        {"another user's", [](const auto& folder, const auto&) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             // Changing the owner needs the privilege to do so; without it this case fails here.
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         }, "another user"},
        {"a link", [](const auto& folder, const auto& scratch) {
             // The target is itself private and owned by this user, so the link is the only reason
             // left to refuse.
             std::filesystem::create_directory(scratch / "elsewhere");
             ::chmod((scratch / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(scratch / "elsewhere", folder);
         }, "not a folder of its own"},
        {"a file", [](const auto& folder, const auto&) { writeTextFile(folder, "x"); }, "not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder scratch;
        const auto folder = scratch.path() / "Pavlune";
        c.make(folder, scratch.path());
        SingleInstance instance(folder);
        EXPECT_EQ(instance.claim({QStringLiteral("pavlune://secret-token")}), SingleInstance::Outcome::unavailable);
        EXPECT_NE(instance.failure().find(c.failure), std::string::npos) << instance.failure();
        // A URL can carry a secret, and the probe prints the failure text to stderr.
        EXPECT_EQ(instance.failure().find("secret-token"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    }
    // Braces make this an object; with parentheses the line would declare a function.
    SingleInstance noRuntime{std::filesystem::path()};
    EXPECT_EQ(noRuntime.claim({}), SingleInstance::Outcome::unavailable);
}
