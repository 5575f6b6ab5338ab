/*
 * Checks how a request object becomes an outgoing frame, with no socket involved. A test builds a
 * Harness, scripts its session where needed, passes JSON to dispatch() and inspects the frames
 * that the dispatcher's callback collected in sent. replies() turns the bytes of those frames back
 * into JSON, while descriptors are checked on the frame itself because they travel beside the
 * bytes. The session has to be scripted before dispatch(), since it answers within that call
 * unless it is told to keep the reply.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "LinkFrameDecoder.h"
#include "LinkProtocol.h"
#include "LinkRequestDispatcher.h"
#include "TestFolder.h"

using namespace pavlune;

namespace {

// A session whose behaviour each test picks.
class ScriptedSession : public PrinterDaemonXPC {
public:
    enum class Mode { answer, answerTwice, dropReply, keepReply, throwBeforeReply };
    // Affects status() alone, the one operation that goes through run(); the others answer once
    // whatever the mode.
    Mode mode = Mode::answer;
    std::string statusJSON = R"({"version":"1.0.0","listening":true,"port":9563})";
    std::string documentPath;
    // Access mode for the opened document. O_CLOEXEC is added at the open, so a test sets just the
    // part it wants to vary.
    int documentFlags = O_RDONLY;
    // Filled in keepReply mode only. The copy held here keeps the request open after status() has
    // returned.
    std::function<void(std::string)> kept;
    // Set: listings fail with this reason.
    std::optional<std::string> listingError;

    void status(std::function<void(std::string)> reply) override { run(std::move(reply), statusJSON); }
    void pendingJobs(std::function<void(std::string, std::optional<std::string>)> reply) override {
        if (listingError) return reply(std::string(), listingError);
        reply("[]", std::nullopt);
    }
    void openDocument(const std::string& jobID, std::function<void(UniqueFd, std::optional<std::string>)> reply) override {
        if (jobID != "known") return reply(UniqueFd(), "job not found");
        reply(UniqueFd(::open(documentPath.c_str(), documentFlags | O_CLOEXEC)), std::nullopt);
    }
    void finishJob(const std::string& jobID, std::function<void(bool, std::optional<std::string>)> reply) override {
        // A removal that failed carries a reason; a job that is merely unknown gives false with no
        // reason, so the two stay distinguishable.
        if (jobID == "stuck") return reply(false, "Operation not permitted");
        reply(jobID == "known", std::nullopt);
    }
    void collectLogs(std::function<void(std::map<std::string, std::string>)> reply) override {
        // The bytes 61 00 ff include a NUL and are not valid UTF-8, so they can cross JSON only in
        // encoded form: base64 makes them "YQD/". The explicit length 3 keeps the NUL from ending
        // the string.
        reply({{"printerd.log", std::string("a\0\xff", 3)}, {"setup.log", ""}});
    }

private:
    template <class Reply, class Value>
    void run(Reply reply, const Value& value) {
        switch (mode) {
        case Mode::answer: reply(value); break;
        case Mode::answerTwice: reply(value); reply(value); break;
        // The reply is destroyed uncalled when run() returns, which is what the dispatcher has to
        // notice.
        case Mode::dropReply: break;
        case Mode::keepReply: kept = reply; break;
        case Mode::throwBeforeReply: throw std::runtime_error("session failed");
        }
    }
};

// Member order matters: the dispatcher is built from session and its callback writes to sent, so
// it is declared last, built after both and destroyed before them. The callback captures this, so
// a Harness must stay where it was constructed.
struct Harness {
    explicit Harness(std::uint32_t maxReplyBytes = LinkProtocol::maxFrameBytes)
        : dispatcher{session, [this](OutgoingLinkFrame f) { sent.push_back(std::move(f)); }, maxReplyBytes} {}

    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
    std::vector<OutgoingLinkFrame> sent;
    LinkRequestDispatcher dispatcher;

    // The reply objects sent so far.
    std::vector<Json> replies() const {
        std::vector<Json> objects;
        for (const auto& f : sent) {
            // Each collected frame is complete by itself, so each gets a fresh decoder; value()
            // throws if the bytes do not hold a whole frame.
            LinkFrameDecoder decoder;
            decoder.append(f.bytes);
            objects.push_back(decoder.next().value().object);
        }
        return objects;
    }
};

}  // namespace

TEST(LinkRequestDispatcherTests, EachOperationGetsItsReplyShape) {
    TestFolder folder;
    const auto document = folder.path() / "job.pdf";
    { std::ofstream(document) << "%PDF-1.7"; }

    struct Case {
        Json request;
        Json reply;
        bool descriptor = false;
        std::optional<std::string> listingError = std::nullopt;
    };
    // A request with a usable id is answered even when the rest is wrong: a missing, non-string or
    // unknown op gives "unsupported", and a missing or non-string jobID gives "invalid request"
    // where the operation needs one. The id 18446744073709551615 is 2^64 - 1, which must come back
    // without passing through a signed or floating type.
    const std::vector<Case> cases = {
        {{{"id", 1}, {"op", "status"}}, {{"id", 1}, {"json", R"({"version":"1.0.0","listening":true,"port":9563})"}}},
        {{{"id", 2}, {"op", "pendingJobs"}}, {{"id", 2}, {"json", "[]"}}},
        {{{"id", 3}, {"op", "openDocument"}, {"jobID", "known"}}, {{"id", 3}, {"fd", true}}, true},
        {{{"id", 4}, {"op", "openDocument"}, {"jobID", "other"}}, {{"id", 4}, {"error", "job not found"}}},
        {{{"id", 5}, {"op", "finishJob"}, {"jobID", "known"}}, {{"id", 5}, {"removed", true}}},
        {{{"id", 6}, {"op", "finishJob"}, {"jobID", "../x"}}, {{"id", 6}, {"removed", false}}},
        {{{"id", 7}, {"op", "collectLogs"}}, {{"id", 7}, {"logs", {{"printerd.log", "YQD/"}, {"setup.log", ""}}}}},
        {{{"id", 8}, {"op", "reboot"}}, {{"id", 8}, {"error", "unsupported"}}},
        {{{"id", 9}}, {{"id", 9}, {"error", "unsupported"}}},
        {{{"id", 10}, {"op", 3}}, {{"id", 10}, {"error", "unsupported"}}},
        {{{"id", 11}, {"op", "openDocument"}}, {{"id", 11}, {"error", "invalid request"}}},
        {{{"id", 12}, {"op", "finishJob"}, {"jobID", 5}}, {{"id", 12}, {"error", "invalid request"}}},
        {{{"id", 18446744073709551615u}, {"op", "pendingJobs"}, {"jobID", "ignored"}},
         {{"id", 18446744073709551615u}, {"json", "[]"}}},
        // A failed listing is an error, never an empty list; a failed removal keeps "removed":
        // false beside its error.
        {{{"id", 13}, {"op", "pendingJobs"}}, {{"id", 13}, {"error", "Too many open files"}}, false, "Too many open files"},
        {{{"id", 14}, {"op", "finishJob"}, {"jobID", "stuck"}},
         {{"id", 14}, {"removed", false}, {"error", "Operation not permitted"}}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.session->documentPath = document.string();
        h.session->listingError = c.listingError;
        ASSERT_TRUE(h.dispatcher.dispatch(c.request)) << c.request;
        ASSERT_EQ(h.sent.size(), 1u) << c.request;
        EXPECT_EQ(h.replies()[0], c.reply) << c.request;
        EXPECT_TRUE(h.sent[0].isReply);
        // The JSON field "fd": true only announces a descriptor; this checks that one is attached
        // exactly when announced.
        EXPECT_EQ(static_cast<bool>(h.sent[0].descriptor), c.descriptor) << c.request;
    }
}

TEST(LinkRequestDispatcherTests, RequestsWithoutAUsableIdCannotBeAnswered) {
    // An id must be a non-negative integer. Absent, negative, fractional, string, boolean and null
    // ids leave nothing to address a reply to, so dispatch() returns false and sends nothing, not
    // even an error.
    for (const Json& request : {Json{{"op", "status"}}, Json{{"id", -1}, {"op", "status"}}, Json{{"id", 1.5}},
                                Json{{"id", "1"}}, Json{{"id", true}}, Json{{"id", nullptr}}}) {
        Harness h;
        EXPECT_FALSE(h.dispatcher.dispatch(request)) << request;
        EXPECT_TRUE(h.sent.empty());
    }
}

TEST(LinkRequestDispatcherTests, EveryRequestGetsExactlyOneReply) {
    const Json request{{"id", 5}, {"op", "status"}};
    struct Case {
        ScriptedSession::Mode mode;
        Json reply;
    };
    const Json statusReply{{"id", 5}, {"json", R"({"version":"1.0.0","listening":true,"port":9563})"}};
    const Json noReply{{"id", 5}, {"error", "no reply"}};
    // Only the first of two answers counts. A reply that is dropped, or lost to an exception,
    // becomes "no reply", and the exception does not leave dispatch().
    for (const auto& c : std::vector<Case>{{ScriptedSession::Mode::answerTwice, statusReply},
                                           {ScriptedSession::Mode::dropReply, noReply},
                                           {ScriptedSession::Mode::throwBeforeReply, noReply}}) {
        Harness h;
        h.session->mode = c.mode;
        EXPECT_TRUE(h.dispatcher.dispatch(request));
        ASSERT_EQ(h.sent.size(), 1u);
        EXPECT_EQ(h.replies()[0], c.reply);
    }

    // A reply kept for later is sent when it comes, and only then.
    Harness later;
    later.session->mode = ScriptedSession::Mode::keepReply;
    later.dispatcher.dispatch(request);
    // Returning from dispatch() does not count as dropping the reply while the session still holds
    // a copy.
    EXPECT_TRUE(later.sent.empty());
    later.session->kept("{}");
    // Releases the last copy before the count is checked, so an answered reply that is then
    // destroyed must not add a "no reply" frame.
    later.session->kept = nullptr;
    ASSERT_EQ(later.sent.size(), 1u);
    EXPECT_EQ(later.replies()[0], (Json{{"id", 5}, {"json", "{}"}}));
}

TEST(LinkRequestDispatcherTests, RepliesThatCannotTravelBecomeErrors) {
    // Against a small limit: the reply {"id":1,"json":"…"} is 18 bytes around its text.
    constexpr std::uint32_t limit = 1000;
    Harness fits(limit);
    // 982 characters plus 18 make 1000 bytes, exactly the limit and still accepted. The limit
    // therefore covers the JSON body, not the length header before it.
    fits.session->statusJSON = std::string(limit - 18, 'x');
    fits.dispatcher.dispatch(Json{{"id", 1}, {"op", "status"}});
    EXPECT_EQ(fits.replies().at(0), (Json{{"id", 1}, {"json", fits.session->statusJSON}}));

    Harness tooLarge(limit);
    // One character more: 983 + 18 = 1001 bytes, so the text is replaced by a short error under
    // the same id.
    tooLarge.session->statusJSON = std::string(limit - 17, 'x');
    tooLarge.dispatcher.dispatch(Json{{"id", 1}, {"op", "status"}});
    EXPECT_EQ(tooLarge.replies().at(0), (Json{{"id", 1}, {"error", "reply too large"}}));
    EXPECT_EQ(tooLarge.sent.at(0).replyTo, 1u);

    Harness notText;
    // These bytes are not valid UTF-8, so a JSON string cannot hold them. Unlike logs, status text
    // is not base64 encoded.
    notText.session->statusJSON = "\xff\xfe";
    notText.dispatcher.dispatch(Json{{"id", 2}, {"op", "status"}});
    EXPECT_EQ(notText.replies().at(0), (Json{{"id", 2}, {"error", "reply cannot be encoded"}}));
}

TEST(LinkRequestDispatcherTests, OnlyReadOnlyDocumentsAreHandedOut) {
    TestFolder folder;
    const auto document = folder.path() / "job.pdf";
    { std::ofstream(document) << "%PDF-1.7"; }
    Harness h;
    h.session->documentPath = document.string();
    // The open succeeds, but a descriptor with write access would let the client change the
    // document. The dispatcher has to check the access mode itself, withhold the descriptor and
    // answer with an error.
    h.session->documentFlags = O_RDWR;
    h.dispatcher.dispatch(Json{{"id", 1}, {"op", "openDocument"}, {"jobID", "known"}});
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_FALSE(h.sent[0].descriptor);
    EXPECT_EQ(h.replies()[0], (Json{{"id", 1}, {"error", "document not open for reading only"}}));
}
