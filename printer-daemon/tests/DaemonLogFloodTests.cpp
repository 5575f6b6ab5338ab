// 64 local users flooding the built daemon's IPP port with malformed requests, in a network
// namespace of its own (the outer test starts the inner one there with unshare(1)): the lines the
// flood provokes stay within the allowance of all users together for each interval, and root's
// earlier job line stays in the log and in the jobs' own file. Needs root, to be other users and
// to make the namespace.
//
// PAVLUNE_LOG_FLOOD_SECONDS=60 floods for that long instead of a fixed number of requests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DaemonProgram.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "TestProcess.h"

using namespace pavlune;
using namespace pavlune::daemontest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ipptest = pavlune::testkit;

namespace {

// The flooding users: uids with no account, which the daemon tells apart all the same.
constexpr uid_t firstFlooder = 60000;
constexpr int flooders = 64;
constexpr int threadsPerFlooder = 2;
constexpr int requestsPerThread = 25;
// The daemon's lines for all users together in each interval, and the interval.
constexpr std::size_t totalLinesPerInterval = 30;
constexpr auto logInterval = 10s;
constexpr const char* parentVariable = "PAVLUNE_LOG_FLOOD_PARENT_NETWORK";

std::string networkNamespace() {
    std::error_code error;
    return fs::read_symlink("/proc/self/ns/net", error).string();
}

bool bringLoopbackUp() {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!fd || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

// One of the daemon's log files, the current one and its generations, as one text.
std::string wholeLog(const fs::path& root, std::string_view name = "printerd.log") {
    std::string text;
    for (const auto& entry : fs::directory_iterator(root / "Logs")) {
        if (entry.path().filename().string().starts_with(name)) text += readTextFile(entry.path());
    }
    return text;
}

// The whole line of `text` that holds `part`; empty when none does.
std::string lineWith(const std::string& text, std::string_view part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// One malformed request on a new connection, read to the daemon's close; whether it was
// answered 400.
bool sendGarbage(std::uint16_t port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    constexpr std::string_view garbage = "GARBAGE\r\n\r\n";
    if (::send(fd.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(garbage.size())) return false;
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    return answer.starts_with("HTTP/1.1 400 ");
}

// One user's flood, in a child that becomes `flooder`: exits 0 when every request was answered
// 400, having written how many there were to `sent`.
pid_t startFlood(uid_t flooder, std::uint16_t port, std::chrono::seconds duration, int sent) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(flooder, flooder, flooder) != 0 ||
        ::setresuid(flooder, flooder, flooder) != 0)
        ::_exit(2);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::atomic<long> requests{0};
    std::atomic<long> unanswered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsPerFlooder; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; duration > 0s ? std::chrono::steady_clock::now() < deadline : i < requestsPerThread; ++i) {
                ++requests;
                if (!sendGarbage(port)) ++unanswered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const long count = requests;
    (void)!::write(sent, &count, sizeof count);
    ::_exit(unanswered == 0 ? 0 : 1);
}

TEST(DaemonLogFloodTest, ManyUsersMalformedRequestsLeaveRootsJobLineAndAddFewLines) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user floods, in a network namespace of its own";
    const fs::path unshare = "/usr/bin/unshare";
    TestFolder scratch;
    if (!fs::exists(unshare) || testprocess::run({unshare.string(), "--net", "true"}, {}, scratch.path()).status != 0)
        GTEST_SKIP() << "no network namespace of its own here";
    const testprocess::Result inner = testprocess::run(
        {unshare.string(), "--net", fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=DaemonLogFloodTest.DISABLED_InANetworkOfItsOwn"},
        {{parentVariable, networkNamespace()}}, scratch.path());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out << inner.err;
    EXPECT_EQ(inner.out.find("SKIPPED"), std::string::npos) << inner.out;
    std::printf("%s\n", lineWith(inner.out, " malformed requests from ").c_str());  // the inner test's figures
}

TEST(DaemonLogFloodTest, DISABLED_InANetworkOfItsOwn) {
    const char* parent = std::getenv(parentVariable);
    ASSERT_TRUE(parent != nullptr && networkNamespace() != parent) << "only in a network namespace of its own";
    ASSERT_TRUE(bringLoopbackUp());
    DaemonRoot root;
    const std::uint16_t port = ipptest::freeLoopbackPort();
    root.writeConfiguration(port);
    DaemonProgram daemon(root.root());
    ASSERT_TRUE(eventually([&] { return root.log().find("IPP server listening") != std::string::npos; }, 30s))
        << root.log();

    ipptest::IPPTestClient client(port);
    const auto stored = client.send(ipptest::IPPTestClient::printJob(port, 1, "root", "before the flood"), "%PDF-1.4\n",
                                    ipptest::IPPTestClient::Credentials{authUser, authSecret});
    ASSERT_TRUE(stored.message);
    ASSERT_EQ(stored.message->code, rawValue(IPPStatus::successfulOk));
    const std::string before = wholeLog(root.root());
    const std::string storedLine = lineWith(before, " stored as ");
    ASSERT_FALSE(storedLine.empty()) << before;

    const char* seconds = std::getenv("PAVLUNE_LOG_FLOOD_SECONDS");
    const auto duration = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 0);
    const auto started = std::chrono::steady_clock::now();
    int sent[2];
    ASSERT_EQ(::pipe(sent), 0);
    std::vector<pid_t> floods;
    for (int i = 0; i < flooders; ++i) {
        floods.push_back(startFlood(firstFlooder + static_cast<uid_t>(i), port, duration, sent[1]));
        ASSERT_GT(floods.back(), 0);
    }
    ::close(sent[1]);
    long requests = 0;
    for (long count = 0; ::read(sent[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count);) requests += count;
    ::close(sent[0]);
    for (const pid_t flood : floods) {
        int status = 0;
        ASSERT_EQ(::waitpid(flood, &status, 0), flood);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a malformed request was not answered 400";
    }
    const auto took = std::chrono::steady_clock::now() - started;

    // Each interval begun: the allowance of all users together, and one line counting the rest
    // at its end.
    const std::string after = wholeLog(root.root());
    const auto intervals = static_cast<std::size_t>(took / logInterval) + 1;
    const std::size_t added = lineCount(after) - lineCount(before);
    EXPECT_LE(added, intervals * (totalLinesPerInterval + 1));
    EXPECT_NE(after.find(storedLine), std::string::npos) << "root's job line is gone";
    EXPECT_NE(wholeLog(root.root(), "printerd-jobs.log").find(storedLine.substr(storedLine.find("] "))), std::string::npos)
        << "root's job line is not in the jobs' own file";
    std::printf("%ld malformed requests from %d users in %.1f s: %zu lines, %zu bytes added to the log\n", requests,
                flooders, std::chrono::duration<double>(took).count(), added, after.size() - before.size());
}

}  // namespace
