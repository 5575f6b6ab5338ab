#include "LinkTestSupport.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "LinkPeerPolicy.h"

using namespace pavlune;
using namespace linktest;

namespace {

constexpr uid_t otherUid = 65534;  // "nobody" on Debian

// Runs `body` in a child process under another uid and gives its exit status. The child is
// forked before the test starts any thread; it waits for `go` before running.
class OtherUser {
public:
    explicit OtherUser(std::function<int()> body) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            readyFd_ = fromChild[1];
            char go;
            if (::read(toChild[0], &go, 1) != 1) ::_exit(90);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(otherUid, otherUid, otherUid) != 0 ||
                ::setresuid(otherUid, otherUid, otherUid) != 0)
                ::_exit(91);
            int status = 92;
            try {
                status = body();
            } catch (...) {
            }
            ::_exit(status);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        go_ = UniqueFd(toChild[1]);
        ready_ = UniqueFd(fromChild[0]);
    }
    ~OtherUser() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start() { (void)!::write(go_.get(), "g", 1); }
    // In the child: tells the parent that it may go on.
    static void signalReady() { (void)!::write(readyFd_, "r", 1); }
    // In the parent: waits for signalReady() (false if the child ended first).
    bool waitReady() {
        char r;
        return ::read(ready_.get(), &r, 1) == 1;
    }
    int exitStatus() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    UniqueFd go_, ready_;
    static inline int readyFd_ = -1;
};

// A folder the other uid can use.
std::filesystem::path openFolder(const TestFolder& folder) {
    const auto path = folder.path() / "shared";
    std::filesystem::create_directory(path);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    return path;
}

}  // namespace

TEST(LinkPeerTests, AcceptedServerAccountsAreRootAndTheDaemonAccount) {
    const auto uids = LinkPeerPolicy::acceptedServerUids();
    ASSERT_FALSE(uids.empty());
    EXPECT_EQ(uids[0], 0u);
    EXPECT_LE(uids.size(), 2u);
    const auto daemon = LinkPeerPolicy::userID("_pavluneprint");
    EXPECT_EQ(uids.size(), daemon && *daemon != 0 ? 2u : 1u);
    EXPECT_EQ(LinkPeerPolicy::userID("root"), 0u);
    EXPECT_FALSE(LinkPeerPolicy::userID("no-such-account-pavlune"));
}

TEST(LinkPeerTests, ClientRefusesAServerOfAnAccountItDoesNotAcceptWithoutSendingAnything) {
    TestFolder folder;
    RunningServer running(folder.path() / "printerd.sock");
    try {
        LinkClient::connect(running.path(), {}, {::getuid() + 1});
        FAIL() << "server accepted";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::peerRefused);
    }
    // The server saw the connection and nothing on it but its end.
    ASSERT_TRUE(running.daemon.waitFor([&] { return running.daemon.closed.size() == 1; }));
}

TEST(LinkPeerTests, DefaultPolicyRefusesAServerRunningAsAnotherUser) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to run a server under another uid";
    TestFolder folder;
    const auto path = openFolder(folder) / "printerd.sock";
    // The child listens as "nobody", accepts one peer and reports what it read.
    OtherUser child([&] {
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 10;
        if (::listen(listener.get(), 1) != 0) return 11;
        OtherUser::signalReady();
        UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) return 12;
        char byte;
        return ::read(peer.get(), &byte, 1) == 0 ? 0 : 13;  // 0: the client left without a word
    });
    child.start();
    ASSERT_TRUE(child.waitReady());
    try {
        LinkClient::connect(path, {});
        FAIL() << "a server running as uid " << otherUid << " was accepted";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::peerRefused);
    }
    EXPECT_EQ(child.exitStatus(), 0);
}

TEST(LinkPeerTests, ServerBindsEachConnectionToItsPeersUid) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to connect under another uid";
    TestFolder folder;
    const auto path = openFolder(folder) / "printerd.sock";
    // The child asks for the status as "nobody"; the stand-in daemon puts the session's uid in it.
    OtherUser child([&] {
        auto client = LinkClient::connect(path, {}, {0});
        Outcome<std::string> status;
        client->status(status.reply(), status.fail());
        if (!pumpUntil(*client, [&] { return status.done(); }) || !status.value) return 20;
        return status.value->find("\"uid\":" + std::to_string(otherUid) + "}") != std::string::npos ? 0 : 21;
    });

    RunningServer running(path);
    child.start();
    EXPECT_EQ(child.exitStatus(), 0);

    auto own = LinkClient::connect(path, {}, {0});
    Outcome<std::string> status;
    own->status(status.reply(), status.fail());
    ASSERT_TRUE(pumpUntil(*own, [&] { return status.done(); }));
    EXPECT_NE(status.value.value_or("").find("\"uid\":0}"), std::string::npos);

    std::lock_guard guard(running.daemon.lock);
    EXPECT_EQ(running.daemon.acceptedUids, (std::vector<uid_t>{otherUid, 0}));
    ASSERT_EQ(running.daemon.connections.size(), 2u);
    EXPECT_EQ(running.daemon.connections[0]->peerUid(), otherUid);
    EXPECT_EQ(running.daemon.connections[1]->peerUid(), 0u);
}

TEST(LinkPeerTests, AUserWhoFillsTheirShareOfConnectionsLocksNoOneElseOut) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to connect under another uid";
    TestFolder folder;
    const auto path = openFolder(folder) / "printerd.sock";
    LinkServer::Limits limits;
    limits.maxConnectionsPerUid = 3;
    limits.maxConnections = 5;
    limits.alwaysAdmittedUids = {};  // root counted here like anyone
    RunningServer running(path, limits);
    const auto sessions = [&] {
        std::lock_guard guard(running.daemon.lock);
        return running.daemon.acceptedUids.size();
    };
    const auto answers = [](RawPeer& peer, int id) {
        return peer.send(Json{{"id", id}, {"op", "pendingJobs"}}) && peer.receive().has_value();
    };

    std::vector<std::unique_ptr<RawPeer>> others;
    for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<RawPeer>(connectAs(otherUid, path)));
    ASSERT_TRUE(running.daemon.waitFor([&] { return running.daemon.acceptedUids.size() == 3; }));
    RawPeer surplus(connectAs(otherUid, path));
    EXPECT_TRUE(surplus.closedByPeer());
    EXPECT_EQ(sessions(), 3u) << "a peer over its user's share never reaches the factory";

    // Root's application is still served, as is every connection that the other user kept.
    auto own = LinkClient::connect(path, {}, {0});
    Outcome<std::string> status;
    own->status(status.reply(), status.fail());
    ASSERT_TRUE(pumpUntil(*own, [&] { return status.done(); }));
    EXPECT_TRUE(status.value);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers(*others[static_cast<std::size_t>(i)], i));

    // The cap of all users together still holds.
    RawPeer fifth(path);
    ASSERT_TRUE(answers(fifth, 10));
    RawPeer sixth(path);
    EXPECT_TRUE(sixth.closedByPeer());

    // A slot given back can be taken again.
    others.pop_back();
    ASSERT_TRUE(running.daemon.waitFor([&] { return running.daemon.closed.size() == 1; }));
    RawPeer again(connectAs(otherUid, path));
    EXPECT_TRUE(answers(again, 11));
    std::lock_guard guard(running.daemon.lock);
    EXPECT_EQ(running.daemon.acceptedUids, (std::vector<uid_t>{otherUid, otherUid, otherUid, 0, 0, otherUid}));
}

TEST(LinkPeerTests, AtTheTotalANewUserTakesThePlaceOfTheOldestConnectionOfTheUserHoldingTheMost) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to connect under another uid";
    TestFolder folder;
    const auto path = openFolder(folder) / "printerd.sock";
    LinkServer::Limits limits;
    limits.maxConnectionsPerUid = 3;
    limits.maxConnections = 6;
    RunningServer running(path, limits);
    const auto answers = [](RawPeer& peer, int id) {
        return peer.send(Json{{"id", id}, {"op", "status"}}) && peer.receive().has_value();
    };
    constexpr uid_t first = 20001, second = 20002, newcomer = 20003;
    std::vector<std::unique_ptr<RawPeer>> firsts, seconds, newcomers;
    for (int i = 0; i < 3; ++i) firsts.push_back(std::make_unique<RawPeer>(connectAs(first, path)));
    for (int i = 0; i < 3; ++i) seconds.push_back(std::make_unique<RawPeer>(connectAs(second, path)));
    ASSERT_TRUE(running.daemon.waitFor([&] { return running.daemon.acceptedUids.size() == 6; }));

    // Root is admitted past the total as often as it comes, while every other connection stays:
    // it waits for no slot to come free, and nobody gives way for it.
    std::vector<std::unique_ptr<LinkClient>> roots;
    for (int i = 0; i < 3; ++i) {
        roots.push_back(LinkClient::connect(path, {}, {0}));
        Outcome<std::string> status;
        roots.back()->status(status.reply(), status.fail());
        ASSERT_TRUE(pumpUntil(*roots.back(), [&] { return status.done(); }));
        EXPECT_TRUE(status.value);
    }
    {
        std::lock_guard guard(running.daemon.lock);
        EXPECT_EQ(running.daemon.acceptedUids.size(), 9u);
        EXPECT_TRUE(running.daemon.closed.empty());
    }

    // A new user takes the oldest connection of one holding the most, then of the other.
    newcomers.push_back(std::make_unique<RawPeer>(connectAs(newcomer, path)));
    EXPECT_TRUE(answers(*newcomers.back(), 1));
    EXPECT_TRUE(firsts[0]->closedByPeer());
    newcomers.push_back(std::make_unique<RawPeer>(connectAs(newcomer, path)));
    EXPECT_TRUE(answers(*newcomers.back(), 2));
    EXPECT_TRUE(seconds[0]->closedByPeer());
    // Two each now: nobody holds more than the newcomer would, so its third is refused.
    RawPeer third(connectAs(newcomer, path));
    EXPECT_TRUE(third.closedByPeer());
    for (auto* kept : {firsts[1].get(), firsts[2].get(), seconds[1].get(), seconds[2].get()}) {
        EXPECT_TRUE(answers(*kept, 3));
    }
}
