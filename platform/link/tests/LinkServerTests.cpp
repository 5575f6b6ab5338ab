#include "LinkTestSupport.h"

#include <sys/stat.h>

#include "LinkProtocol.h"

using namespace pavlune;
using namespace linktest;

namespace {

class LinkServerTests : public testing::Test {
protected:
    void SetUp() override {
        document = folder.path() / "job.pdf";
        std::ofstream(document) << "%PDF-1.7 document bytes";
    }

    std::unique_ptr<RunningServer> startServer(LinkServer::Limits limits = {}) {
        auto running = std::make_unique<RunningServer>(folder.path() / "printerd.sock", limits);
        running->daemon.document = document;
        return running;
    }

    std::unique_ptr<LinkClient> connect(RunningServer& running, LinkClient::Handlers handlers = {}) {
        return LinkClient::connect(running.path(), std::move(handlers), {::getuid()});
    }

    TestFolder folder;
    std::filesystem::path document;
};

}  // namespace

TEST_F(LinkServerTests, EachOperationAnswersWithItsFrame) {
    auto running = startServer();
    RawPeer peer(running->path());
    const std::string uid = std::to_string(::getuid());
    struct Case {
        Json request;
        Json reply;
    };
    const std::vector<Case> cases = {
        {{{"id", 1}, {"op", "status"}},
         {{"id", 1}, {"json", R"({"version":"1.0.0","listening":true,"port":9563,"uid":)" + uid + "}"}}},
        {{{"id", 2}, {"op", "pendingJobs"}}, {{"id", 2}, {"json", "[]"}}},
        {{{"id", 3}, {"op", "openDocument"}, {"jobID", "job-2"}}, {{"id", 3}, {"error", "job not found"}}},
        {{{"id", 4}, {"op", "finishJob"}, {"jobID", "job-1"}}, {{"id", 4}, {"removed", true}}},
        {{{"id", 5}, {"op", "finishJob"}, {"jobID", "job-1"}}, {{"id", 5}, {"removed", false}}},
        {{{"id", 6}, {"op", "collectLogs"}}, {{"id", 6}, {"logs", {{"printerd.log", "c3RhcnRlZAo="}, {"printerd.0.log", "AAH+"}}}}},
        {{{"id", 7}, {"op", "print"}}, {{"id", 7}, {"error", "unsupported"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(peer.send(c.request));
        const auto reply = peer.receive();
        ASSERT_TRUE(reply) << c.request;
        EXPECT_EQ(reply->object, c.reply);
        EXPECT_TRUE(reply->descriptors.empty());
    }

    // Several requests sent at once are each answered once.
    std::string burst;
    for (int id = 100; id < 140; ++id) burst += encodeLinkFrame(Json{{"id", id}, {"op", "pendingJobs"}});
    ASSERT_TRUE(peer.sendBytes(burst));
    for (int id = 100; id < 140; ++id) {
        const auto reply = peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->object, (Json{{"id", id}, {"json", "[]"}}));
    }
}

TEST_F(LinkServerTests, ClientCallsDeliverTypedResults) {
    auto running = startServer();
    auto client = connect(*running);
    EXPECT_EQ(client->serverUid(), ::getuid());

    Outcome<std::string> status, jobs;
    Outcome<bool> finished, finishedAgain;
    Outcome<std::map<std::string, std::string>> logs;
    client->status(status.reply(), status.fail());
    client->pendingJobs(jobs.reply(), jobs.fail());
    client->finishJob("job-1", finished.reply(), finished.fail());
    client->finishJob("job-1", finishedAgain.reply(), finishedAgain.fail());
    client->collectLogs(logs.reply(), logs.fail());
    ASSERT_TRUE(pumpUntil(*client, [&] { return status.done() && jobs.done() && finished.done() && finishedAgain.done() && logs.done(); }));

    EXPECT_EQ(status.value, R"({"version":"1.0.0","listening":true,"port":9563,"uid":)" + std::to_string(::getuid()) + "}");
    EXPECT_EQ(jobs.value, "[]");
    EXPECT_EQ(finished.value, true);
    EXPECT_EQ(finishedAgain.value, false);
    const std::map<std::string, std::string> expectedLogs{{"printerd.log", "started\n"},
                                                          {"printerd.0.log", std::string("\0\x01\xfe", 3)}};
    EXPECT_EQ(logs.value, expectedLogs);
}

TEST_F(LinkServerTests, OpenDocumentPassesAReadOnlyDescriptor) {
    auto running = startServer();
    auto client = connect(*running);

    std::optional<std::pair<UniqueFd, std::optional<std::string>>> known, unknown;
    Outcome<int> failures;
    client->openDocument("job-1", [&](UniqueFd fd, std::optional<std::string> e) { known.emplace(std::move(fd), std::move(e)); }, failures.fail());
    client->openDocument("../job-1", [&](UniqueFd fd, std::optional<std::string> e) { unknown.emplace(std::move(fd), std::move(e)); }, failures.fail());
    ASSERT_TRUE(pumpUntil(*client, [&] { return known && unknown; }));
    EXPECT_FALSE(failures.failure);

    ASSERT_TRUE(known->first);
    EXPECT_FALSE(known->second);
    char bytes[64] = {};
    const ssize_t n = ::read(known->first.get(), bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "%PDF-1.7 document bytes");
    EXPECT_EQ(::write(known->first.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(::fcntl(known->first.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    EXPECT_FALSE(unknown->first);
    EXPECT_EQ(unknown->second, "job not found");
}

TEST_F(LinkServerTests, DescriptorsSentToTheDaemonAreClosedAndIgnored) {
    auto running = startServer();
    RawPeer peer(running->path());
    for (const Json& request : {Json{{"id", 1}, {"op", "status"}}, Json{{"id", 2}, {"op", "openDocument"}, {"jobID", "job-2"}},
                                Json{{"id", 3}, {"op", "nothing"}}}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
        ASSERT_TRUE(peer.send(request, writeEnd.get()));
        writeEnd.reset();

        const auto reply = peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->object["id"], request["id"]);
        // The daemon's copy of the write end is gone once the pipe reads as ended.
        pollfd p{readEnd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        char c;
        EXPECT_EQ(::read(readEnd.get(), &c, 1), 0) << request;
    }
}

TEST_F(LinkServerTests, BrokenAndOversizedRequestsCloseTheConnection) {
    LinkServer::Limits limits;
    limits.maxRequestBytes = 256;
    auto running = startServer(limits);
    const auto request = [](std::size_t bodyBytes) {
        // {"id":1,"op":"status","pad":"…"}: 31 bytes around the padding.
        return encodeLinkFrame(Json{{"id", 1}, {"op", "status"}, {"pad", std::string(bodyBytes - 31, 'x')}});
    };

    // A request of exactly the limit is served.
    {
        RawPeer peer(running->path());
        ASSERT_EQ(request(256).size(), 4u + 256u);
        ASSERT_TRUE(peer.sendBytes(request(256)));
        const auto reply = peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->object["id"], 1);
    }

    const std::vector<std::string> streams = {
        request(257),                             // one byte over the request limit
        std::string("\x00\x00\x01\x01", 4),       // the same, announced by its header alone
        std::string("\x02\x00\x00\x01", 4),       // 32 MiB + 1
        std::string("\x00\x00\x00\x02[]", 6),     // not an object
        std::string("\x00\x00\x00\x00", 4),       // empty body
        encodeLinkFrame(Json{{"op", "status"}}),  // no id to answer
    };
    for (const auto& bytes : streams) {
        RawPeer peer(running->path());
        peer.sendBytes(bytes);
        EXPECT_TRUE(peer.closedByPeer());
    }
    // Each had been given a session, and each end was reported.
    const std::size_t sessions = streams.size() + 1;
    EXPECT_TRUE(running->daemon.waitFor([&] { return running->daemon.closed.size() == sessions; }));
    for (const auto& connection : running->daemon.closed) EXPECT_FALSE(connection->isOpen());
}

TEST_F(LinkServerTests, DescriptorsSentByClientsAreClosedAsTheyArrive) {
    // 64 peers each leave a frame unfinished, its first bytes carrying 16 descriptors. Held by
    // the daemon until the frame ends, they would be 1,024 of its descriptors.
    constexpr int peers = 64;
    constexpr int perFrame = 16;
    LinkServer::Limits limits;
    limits.maxConnectionsPerUid = peers;  // every peer here is this test's own user
    auto running = startServer(limits);
    std::vector<std::unique_ptr<RawPeer>> open;
    for (int i = 0; i < peers; ++i) open.push_back(std::make_unique<RawPeer>(running->path()));
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == std::size_t{peers}; }));

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    const std::vector<int> descriptors(perFrame, writeEnd.get());
    const std::size_t before = openDescriptorCount();

    // A whole request, then the start of the next frame, in one sendmsg with the descriptors.
    const std::string bytes = encodeLinkFrame(Json{{"id", 1}, {"op", "status"}}) + std::string("\x00\x00\x00\x40{\"id\"", 9);
    for (auto& peer : open) peer->sendWithDescriptors(bytes, descriptors);
    // Once a peer has its reply, the daemon has read the bytes that carried the descriptors.
    for (auto& peer : open) ASSERT_TRUE(peer->receive());
    EXPECT_EQ(openDescriptorCount(), before);

    // No copy of the write end is left in the daemon: the pipe reads as ended.
    writeEnd.reset();
    pollfd p{readEnd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char c;
    EXPECT_EQ(::read(readEnd.get(), &c, 1), 0);
}

TEST_F(LinkServerTests, AnUnfinishedFrameEndsTheConnectionAtItsDeadline) {
    LinkServer::Limits limits;
    limits.frameDeadline = std::chrono::milliseconds(500);
    auto running = startServer(limits);
    RawPeer idle(running->path());
    RawPeer pausing(running->path());
    RawPeer trickling(running->path());

    // A frame in two parts a moment apart is served as one.
    const std::string status = encodeLinkFrame(Json{{"id", 1}, {"op", "status"}});
    ASSERT_TRUE(pausing.sendBytes(status.substr(0, 6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pausing.sendBytes(status.substr(6)));
    EXPECT_TRUE(pausing.receive());

    // A frame of 1,000 bytes sent a byte every 10 ms would take ten seconds: the bytes arriving
    // do not put the deadline off, and the connection ends long before.
    const std::string slow = std::string("\x00\x00\x03\xe8", 4) + std::string(1000, ' ');
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < slow.size() && !closed; ++i) {
        closed = !trickling.sendBytes(slow.substr(i, 1));
        pollfd p{trickling.fd(), POLLIN, 0};
        closed = closed || (::poll(&p, 1, 10) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(trickling.closedByPeer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

    // A connection with no frame begun has no deadline.
    ASSERT_TRUE(idle.send(Json{{"id", 2}, {"op", "pendingJobs"}}));
    const auto reply = idle.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->object, (Json{{"id", 2}, {"json", "[]"}}));
}

TEST_F(LinkServerTests, EventsReachTheClientAndAreNeverAnswered) {
    auto running = startServer();
    int events = 0;
    auto client = connect(*running, {.jobsDidArrive = [&] { ++events; }, .closed = {}});
    // The server knows the connection once the first call has been answered.
    Outcome<std::string> status;
    client->status(status.reply(), status.fail());
    ASSERT_TRUE(pumpUntil(*client, [&] { return status.done(); }));

    std::shared_ptr<LinkConnection> connection;
    {
        std::lock_guard guard(running->daemon.lock);
        ASSERT_EQ(running->daemon.connections.size(), 1u);
        connection = running->daemon.connections[0];
    }
    connection->jobsDidArrive();
    connection->jobsDidArrive();
    ASSERT_TRUE(pumpUntil(*client, [&] { return events == 2; }));

    // On the wire it is exactly the event object.
    RawPeer peer(running->path());
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 2; }));
    running->daemon.connections[1]->jobsDidArrive();
    const auto frame = peer.receive();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->object, (Json{{"event", "jobsDidArrive"}}));
}

TEST_F(LinkServerTests, AClientThatNeverReadsIsDroppedWithoutDelayingOthers) {
    LinkServer::Limits limits;
    limits.maxQueuedFrames = 8;
    auto running = startServer(limits);

    RawPeer silent(running->path());  // never reads
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 1; }));
    int events = 0;
    auto reader = connect(*running, {.jobsDidArrive = [&] { ++events; }, .closed = {}});
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 2; }));
    const auto silentConnection = running->daemon.connections[0];
    const auto readerConnection = running->daemon.connections[1];

    // Far more events than the silent peer's socket buffer and queue can hold. Each call only
    // queues, so this loop never waits for the silent peer.
    constexpr int total = 4000;
    for (int i = 1; i <= total; ++i) {
        silentConnection->jobsDidArrive();
        readerConnection->jobsDidArrive();
        ASSERT_TRUE(pumpUntil(*reader, [&] { return events == i; })) << i;
    }
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.closed.size() == 1; }));
    EXPECT_EQ(running->daemon.closed[0], silentConnection);
    EXPECT_FALSE(silentConnection->isOpen());
    EXPECT_TRUE(readerConnection->isOpen());

    // The other connection is still served.
    Outcome<std::string> status;
    reader->status(status.reply(), status.fail());
    ASSERT_TRUE(pumpUntil(*reader, [&] { return status.done(); }));
    EXPECT_TRUE(status.value);
}

TEST_F(LinkServerTests, RefusedAndSurplusPeersAreClosedBeforeAnythingIsRead) {
    LinkServer::Limits limits;
    limits.maxConnections = 1;
    limits.alwaysAdmittedUids = {};  // this test's user is counted, root or not
    auto running = startServer(limits);
    {
        std::lock_guard guard(running->daemon.lock);
        running->daemon.refuseNext = 1;
    }
    RawPeer refused(running->path());
    refused.send(Json{{"id", 1}, {"op", "status"}});
    EXPECT_TRUE(refused.closedByPeer());

    RawPeer first(running->path());
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 1; }));
    RawPeer surplus(running->path());
    surplus.send(Json{{"id", 1}, {"op", "status"}});
    EXPECT_TRUE(surplus.closedByPeer());
    ASSERT_TRUE(first.send(Json{{"id", 2}, {"op", "pendingJobs"}}));
    EXPECT_TRUE(first.receive());

    // The surplus peer never reached the factory; the refused one is not reported as closed.
    std::lock_guard guard(running->daemon.lock);
    EXPECT_EQ(running->daemon.acceptedUids.size(), 2u);
    EXPECT_TRUE(running->daemon.closed.empty());
}

TEST_F(LinkServerTests, ClientLeavingAndServerStoppingAreReported) {
    auto running = startServer();
    bool clientClosed = false;
    auto client = connect(*running, {.jobsDidArrive = {}, .closed = [&](const LinkError&) { clientClosed = true; }});
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 1; }));
    client.reset();
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.closed.size() == 1; }));
    EXPECT_FALSE(clientClosed);  // not told from the destructor

    client = connect(*running, {.jobsDidArrive = {}, .closed = [&](const LinkError&) { clientClosed = true; }});
    Outcome<std::string> never;
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.connections.size() == 2; }));
    running->server().stop();
    EXPECT_FALSE(std::filesystem::exists(running->path()));
    ASSERT_TRUE(pumpUntil(*client, [&] { return clientClosed; }));
    EXPECT_FALSE(client->isOpen());
    // A call on an ended link fails at once.
    client->status(never.reply(), never.fail());
    ASSERT_TRUE(never.failure);
    EXPECT_EQ(never.failure->kind(), LinkError::Kind::connectionClosed);
    ASSERT_TRUE(running->daemon.waitFor([&] { return running->daemon.closed.size() == 2; }));
    EXPECT_EQ(running->server().connectionCount(), 0u);
}

TEST_F(LinkServerTests, SocketIsOpenToEveryoneAndReplacesOnlyAStaleOne) {
    const auto path = folder.path() / "printerd.sock";
    {
        auto first = startServer();
        RawPeer peer(first->path());
    }
    // A stale socket file of an earlier run (stop() removed ours; make one by hand).
    {
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    auto running = startServer();
    // A socket someone still listens on is not taken over.
    {
        asio::io_context io;
        LinkServer second(io, path, [](uid_t, const std::shared_ptr<LinkConnection>&) { return nullptr; });
        EXPECT_THROW(second.start(), Error);
    }
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    auto client = connect(*running);
    Outcome<std::string> status;
    client->status(status.reply(), status.fail());
    EXPECT_TRUE(pumpUntil(*client, [&] { return status.done(); }));

    // Anything else at the path is left alone.
    const auto occupied = folder.path() / "file";
    std::ofstream(occupied) << "not a socket";
    asio::io_context io;
    LinkServer other(io, occupied, [](uid_t, const std::shared_ptr<LinkConnection>&) { return nullptr; });
    EXPECT_THROW(other.start(), Error);
    EXPECT_TRUE(std::filesystem::is_regular_file(occupied));
}
