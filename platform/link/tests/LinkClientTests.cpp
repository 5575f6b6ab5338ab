/*
 * Checks the client's end of the link against daemon answers written by hand, over a real socket
 * pair inside one process. A test issues calls, queues the frames a daemon might send, and then
 * pumps the client until the outcomes it waits for have arrived; the frames can be sent before the
 * client reads because the socket buffers them. Call ids start at 1 in a new client and rise by
 * one, so a hand-written reply names its call by the order in which the test made the calls. The
 * cases run from matched replies, through errors that concern one call, to input or a hang-up that
 * ends the whole link.
 */
#include "LinkTestSupport.h"

#include "LinkProtocol.h"

using namespace pavlune;
using namespace linktest;

namespace {

// A client on one end of a socket pair; the test plays the daemon on the other end.
struct Pair {
    // The handlers capture `this`, so a Pair has to stay where it was built. The accepted uid is
    // the test's own, since this process holds both ends of the socket pair.
    Pair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        daemon.emplace(UniqueFd(ends[1]));
        client = std::make_unique<LinkClient>(
            UniqueFd(ends[0]),
            LinkClient::Handlers{.jobsDidArrive = [this] { ++events; }, .closed = [this](const LinkError& e) { closedWith = e; }},
            std::vector<uid_t>{::getuid()});
    }

    // The request the client sent, as the daemon reads it.
    Json request() {
        // Requests come out in the order they were sent, one per call. A link that ended first
        // throws, which stops the test before an empty frame is read.
        auto frame = daemon->receive();
        if (!frame) throw std::runtime_error("no request");
        return frame->object;
    }

    // Optional so that a test can hang up as the daemon by resetting it.
    std::optional<RawPeer> daemon;
    std::unique_ptr<LinkClient> client;
    int events = 0;
    // Empty until `closed` is called. It is destroyed before `client`, being declared later, so
    // the client's destructor must not call that handler.
    std::optional<LinkError> closedWith;
};

}  // namespace

TEST(LinkClientTests, RequestsCarryIncreasingIdsAndTheirArguments) {
    Pair pair;
    Outcome<std::string> a, b;
    Outcome<bool> c;
    pair.client->status(a.reply(), a.fail());
    pair.client->pendingJobs(b.reply(), b.fail());
    pair.client->finishJob("0f4c…", c.reply(), c.fail());
    // Whole objects are compared, so an extra field in a request would fail the test as well as a
    // missing one.
    EXPECT_EQ(pair.request(), (Json{{"id", 1}, {"op", "status"}}));
    EXPECT_EQ(pair.request(), (Json{{"id", 2}, {"op", "pendingJobs"}}));
    EXPECT_EQ(pair.request(), (Json{{"id", 3}, {"op", "finishJob"}, {"jobID", "0f4c…"}}));

    // Replies are matched by id, whatever their order; events may come in between.
    pair.daemon->send(Json{{"id", 3}, {"removed", false}});
    pair.daemon->send(Json{{"event", "jobsDidArrive"}});
    // An event name the client does not know is skipped: the count stays at 1 and the link stays
    // open.
    pair.daemon->send(Json{{"event", "somethingNewer"}});
    pair.daemon->send(Json{{"id", 1}, {"json", "{}"}});
    pair.daemon->send(Json{{"id", 2}, {"json", "[]"}});
    // Both events precede replies 1 and 2 in the stream, so they have been handled by the time the
    // three calls are done.
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return a.done() && b.done() && c.done(); }));
    EXPECT_EQ(a.value, "{}");
    EXPECT_EQ(b.value, "[]");
    EXPECT_EQ(c.value, false);
    EXPECT_EQ(pair.events, 1);
    EXPECT_TRUE(pair.client->isOpen());
}

TEST(LinkClientTests, AnErrorTextFailsOnlyItsCall) {
    Pair pair;
    Outcome<std::string> status;
    std::optional<std::pair<UniqueFd, std::optional<std::string>>> document;
    Outcome<int> documentFailure;
    pair.client->status(status.reply(), status.fail());
    pair.client->openDocument("x", [&](UniqueFd fd, std::optional<std::string> e) { document.emplace(std::move(fd), std::move(e)); },
                              documentFailure.fail());
    // The same `error` field ends the two calls differently: status goes to its failure callback
    // as a remoteError, while openDocument gets the text through its reply callback, beside an
    // empty descriptor.
    pair.daemon->send(Json{{"id", 1}, {"error", "unsupported"}});
    pair.daemon->send(Json{{"id", 2}, {"error", "job not found"}});
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return status.done() && document; }));
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(status.failure->kind(), LinkError::Kind::remoteError);
    EXPECT_STREQ(status.failure->what(), "unsupported");
    EXPECT_FALSE(document->first);
    EXPECT_EQ(document->second, "job not found");
    EXPECT_TRUE(pair.client->isOpen());
}

// The reply callback still runs, with an empty descriptor and no error text, so a caller has to
// test the descriptor itself and not rely on the error alone.
TEST(LinkClientTests, ADocumentReplyWhoseDescriptorDidNotArriveGivesNeither) {
    Pair pair;
    std::optional<std::pair<UniqueFd, std::optional<std::string>>> document;
    Outcome<int> failure;
    pair.client->openDocument("x", [&](UniqueFd fd, std::optional<std::string> e) { document.emplace(std::move(fd), std::move(e)); },
                              failure.fail());
    pair.daemon->send(Json{{"id", 1}, {"fd", true}});
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return document.has_value(); }));
    EXPECT_FALSE(document->first);
    EXPECT_FALSE(document->second);
}

TEST(LinkClientTests, DescriptorsOnOtherFramesAreClosed) {
    Pair pair;
    Outcome<std::string> status;
    pair.client->status(status.reply(), status.fail());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    pair.daemon->send(Json{{"event", "jobsDidArrive"}}, writeEnd.get());
    pair.daemon->send(Json{{"id", 1}, {"json", "{}"}}, writeEnd.get());
    // With the test's own copy gone, the read below gives 0, end of file, only if the client has
    // closed both copies it received. One left open would make that read block.
    writeEnd.reset();
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return status.done() && pair.events == 1; }));
    char c;
    EXPECT_EQ(::read(readEnd.get(), &c, 1), 0);
}

TEST(LinkClientTests, RepliesOfTheWrongShapeEndTheLink) {
    // The last entry is a bare header: 0x02000001 is 33554433, one byte over the 32 MiB limit, and
    // is refused without any body. Its explicit length of 4 keeps the zero bytes in the string.
    const std::vector<std::string> replies = {
        encodeLinkFrame(Json{{"id", 99}, {"json", "{}"}}),          // no such call
        encodeLinkFrame(Json{{"id", 1}}),                           // no value
        encodeLinkFrame(Json{{"id", 1}, {"json", 5}}),              // value of the wrong type
        encodeLinkFrame(Json{{"id", "1"}, {"json", "{}"}}),         // id not a number
        encodeLinkFrame(Json{{"event", 1}}),                        // event name not a text
        encodeLinkFrame(Json::array()),                             // not an object
        std::string("\x02\x00\x00\x01", 4),                         // too large
    };
    for (const auto& reply : replies) {
        // A new pair for each reply, since the previous link is closed and ids must start at 1
        // again. No reply names id 2, yet that call must fail too, because the link ends for both.
        Pair pair;
        Outcome<std::string> status, jobs;
        pair.client->status(status.reply(), status.fail());
        pair.client->pendingJobs(jobs.reply(), jobs.fail());
        pair.daemon->sendBytes(reply);
        ASSERT_TRUE(pumpUntil(*pair.client, [&] { return pair.closedWith.has_value(); }));
        // Every waiting call fails, once.
        EXPECT_TRUE(status.failure && !status.value);
        EXPECT_TRUE(jobs.failure && !jobs.value);
        EXPECT_FALSE(pair.client->isOpen());
        EXPECT_EQ(pair.client->fd(), -1);
        EXPECT_TRUE(pair.daemon->closedByPeer());
    }

    // Logs that are not Base64, or a Boolean that is not one.
    for (const Json& reply : {Json{{"id", 1}, {"logs", {{"a.log", "***"}}}}, Json{{"id", 1}, {"logs", {{"a.log", 1}}}},
                              Json{{"id", 1}, {"logs", "x"}}}) {
        Pair pair;
        Outcome<std::map<std::string, std::string>> logs;
        pair.client->collectLogs(logs.reply(), logs.fail());
        pair.daemon->send(reply);
        ASSERT_TRUE(pumpUntil(*pair.client, [&] { return logs.done(); }));
        ASSERT_TRUE(logs.failure) << reply;
        EXPECT_EQ(logs.failure->kind(), LinkError::Kind::protocolViolation);
    }
    Pair pair;
    Outcome<bool> finished;
    pair.client->finishJob("x", finished.reply(), finished.fail());
    // The number 1 is not taken as true.
    pair.daemon->send(Json{{"id", 1}, {"removed", 1}});
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return finished.done(); }));
    EXPECT_TRUE(finished.failure);
}

TEST(LinkClientTests, AListingOrARemovalTheDaemonReportsAsFailedIsAFailure) {
    Pair pair;
    Outcome<std::string> jobs;
    Outcome<bool> finished, unknown;
    pair.client->pendingJobs(jobs.reply(), jobs.fail());
    pair.client->finishJob("stuck", finished.reply(), finished.fail());
    pair.client->finishJob("gone", unknown.reply(), unknown.fail());
    pair.daemon->send(Json{{"id", 1}, {"error", "Too many open files"}});
    // An `error` beside `removed` decides the outcome: call 2 fails with that text, whereas call
    // 3, with the same `removed` value and no error, gets false as its answer.
    pair.daemon->send(Json{{"id", 2}, {"removed", false}, {"error", "Operation not permitted"}});
    pair.daemon->send(Json{{"id", 3}, {"removed", false}});
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return jobs.done() && finished.done() && unknown.done(); }));
    ASSERT_TRUE(jobs.failure);
    EXPECT_EQ(jobs.failure->kind(), LinkError::Kind::remoteError);
    ASSERT_TRUE(finished.failure);
    EXPECT_EQ(finished.failure->kind(), LinkError::Kind::remoteError);
    EXPECT_STREQ(finished.failure->what(), "Operation not permitted");
    EXPECT_EQ(unknown.value, false);  // no such job: an answer, not a failure
    EXPECT_TRUE(pair.client->isOpen());
}

TEST(LinkClientTests, TheDaemonLeavingFailsTheWaitingCalls) {
    Pair pair;
    Outcome<std::string> status;
    pair.client->status(status.reply(), status.fail());
    // Reading the request first leaves nothing unread at the daemon's end. On Linux, closing a
    // Unix stream socket with unread data gives the peer a connection reset instead of a plain end
    // of stream.
    pair.request();
    pair.daemon.reset();
    ASSERT_TRUE(pumpUntil(*pair.client, [&] { return status.done(); }));
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(status.failure->kind(), LinkError::Kind::connectionClosed);
    ASSERT_TRUE(pair.closedWith);

    // The destructor fails what still waits, without telling `closed` again.
    Pair other;
    Outcome<std::string> waiting;
    other.client->status(waiting.reply(), waiting.fail());
    other.closedWith.reset();
    // The daemon's end is still open here, so the failure can come only from the client's
    // destruction, not from a hang-up.
    other.client.reset();
    EXPECT_TRUE(waiting.failure);
    EXPECT_FALSE(other.closedWith);
}
