#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <random>

#include "LinkError.h"
#include "LinkFrame.h"
#include "LinkFrameDecoder.h"
#include "LinkProtocol.h"

using namespace pavlune;

namespace {

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string frameOf(std::string_view body) { return header(static_cast<std::uint32_t>(body.size())) + std::string(body); }

// A JSON object whose text is exactly `size` bytes long.
Json objectOfSize(std::size_t size) {
    const std::size_t overhead = std::string(R"({"a":""})").size();
    return Json{{"a", std::string(size - overhead, 'x')}};
}

// A pipe whose write end is handed to the code under test; closed() tells whether every copy of
// that end has been closed.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        readEnd = UniqueFd(fds[0]);
        writeEnd = UniqueFd(fds[1]);
    }
    bool closed() const {
        pollfd p{readEnd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    UniqueFd readEnd, writeEnd;
};

std::vector<UniqueFd> one(UniqueFd fd) {
    std::vector<UniqueFd> v;
    v.push_back(std::move(fd));
    return v;
}

}  // namespace

TEST(LinkFrameTests, EncodesBigEndianLengthAndCompactBody) {
    EXPECT_EQ(encodeLinkFrame(Json{{"id", 1}, {"op", "status"}}), header(22) + R"({"id":1,"op":"status"})");
    const std::string large = encodeLinkFrame(objectOfSize(0x010203));
    EXPECT_EQ(large.substr(0, 4), header(0x010203));
}

TEST(LinkFrameTests, SizeLimitHoldsAtExactlyTheLimit) {
    // What each end accepts: replies up to 32 MiB (the logs), requests up to 64 KiB.
    EXPECT_EQ(LinkProtocol::maxFrameBytes, 32u << 20);
    EXPECT_EQ(LinkProtocol::maxRequestFrameBytes, 64u << 10);

    // The limits themselves are the decoder's and the encoder's; a small one shows the edge.
    constexpr std::uint32_t limit = 1000;
    const std::string atLimit = encodeLinkFrame(objectOfSize(limit), limit);
    ASSERT_EQ(atLimit.size(), 4 + limit);
    LinkFrameDecoder decoder(limit);
    decoder.append(atLimit);
    const auto frame = decoder.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->object["a"].get_ref<const std::string&>().size(), limit - 8);

    try {
        encodeLinkFrame(objectOfSize(limit + 1), limit);
        FAIL() << "a body over the limit was encoded";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::frameTooLarge);
    }
    LinkFrameDecoder over(limit);
    EXPECT_THROW(over.append(header(limit + 1)), LinkError);
    // The default is the reply limit.
    LinkFrameDecoder replies;
    replies.append(header(LinkProtocol::maxFrameBytes));
    EXPECT_FALSE(replies.next());
}

TEST(LinkFrameTests, OversizedLengthFailsAsSoonAsTheHeaderArrives) {
    for (const std::uint32_t length : {LinkProtocol::maxFrameBytes + 1, 0xffffffffu}) {
        LinkFrameDecoder decoder;
        decoder.append(header(length).substr(0, 3));
        try {
            decoder.append(header(length).substr(3));
            FAIL() << "length " << length << " accepted";
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::frameTooLarge);
        }
        // The decoder stays failed; the connection is to be closed.
        EXPECT_THROW(decoder.next(), LinkError);
    }
    // An oversized frame behind a good one in the same read is refused too.
    LinkFrameDecoder decoder;
    EXPECT_THROW(decoder.append(frameOf("{}") + header(LinkProtocol::maxFrameBytes + 1)), LinkError);
}

TEST(LinkFrameTests, BodiesThatAreNotOneJsonObjectAreRefused) {
    const std::vector<std::string> bodies = {
        "", "[]", "[{}]", R"("text")", "1", "null", "true", "{", R"({"a":1}{})", R"({"a":1} x)",
        "{\"a\":\"\xff\"}",  // not UTF-8
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const auto& body : bodies) {
        LinkFrameDecoder decoder;
        decoder.append(frameOf(body));
        try {
            decoder.next();
            FAIL() << "accepted body: " << body;
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::malformedFrame) << body;
        }
    }
}

TEST(LinkFrameTests, TruncatedFramesWaitForTheRest) {
    const std::string frame = frameOf(R"({"id":7})");
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        LinkFrameDecoder decoder;
        decoder.append(frame.substr(0, cut));
        EXPECT_FALSE(decoder.next()) << cut;
        EXPECT_EQ(decoder.hasPartialFrame(), cut > 0);
        decoder.append(frame.substr(cut));
        const auto complete = decoder.next();
        ASSERT_TRUE(complete) << cut;
        EXPECT_EQ(complete->object, (Json{{"id", 7}}));
        EXPECT_FALSE(decoder.hasPartialFrame());
    }
}

TEST(LinkFrameTests, StreamCutIntoPiecesOfAnySizeGivesTheSameFrames) {
    std::vector<Json> objects = {Json::object(), Json{{"id", 1}, {"op", "status"}}, objectOfSize(70000),
                                 Json{{"event", "jobsDidArrive"}}, Json{{"t", "日本語"}}};
    std::string stream;
    for (const auto& o : objects) stream += encodeLinkFrame(o);

    const auto decodeInPieces = [&](const std::function<std::size_t()>& nextPiece) {
        LinkFrameDecoder decoder;
        std::vector<Json> got;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min(nextPiece(), stream.size() - at);
            decoder.append(std::string_view(stream).substr(at, n));
            at += n;
            while (auto frame = decoder.next()) got.push_back(frame->object);
        }
        return got;
    };
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                     std::size_t{7}, std::size_t{4096}, stream.size()})
        EXPECT_EQ(decodeInPieces([piece] { return piece; }), objects) << piece;
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(decodeInPieces([&] { return std::size_t{1} + random() % 9000; }), objects);
}

TEST(LinkFrameTests, DescriptorsBelongToTheLastFrameStartingInTheirRead) {
    const std::string a = frameOf(R"({"n":1})");
    const std::string b = frameOf(R"({"n":2})");

    // Read 1: all of a and the start of b, with a descriptor: it belongs to b.
    Pipe forB;
    LinkFrameDecoder decoder;
    decoder.append(a + b.substr(0, 2), one(std::move(forB.writeEnd)));
    auto first = decoder.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->descriptors.empty());
    decoder.append(b.substr(2));
    auto second = decoder.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->object["n"], 2);
    ASSERT_EQ(second->descriptors.size(), 1u);
    EXPECT_FALSE(forB.closed());
    second.reset();
    EXPECT_TRUE(forB.closed());

    // A read in which no frame starts has no frame to give its descriptor to: it is closed.
    Pipe stray;
    LinkFrameDecoder middle;
    middle.append(a.substr(0, 5));
    middle.append(a.substr(5), one(std::move(stray.writeEnd)));
    EXPECT_TRUE(stray.closed());
    auto whole = middle.next();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->descriptors.empty());

    // Descriptors of a frame that turns out malformed are closed with it.
    Pipe ofBadFrame;
    LinkFrameDecoder bad;
    bad.append(frameOf("[]"), one(std::move(ofBadFrame.writeEnd)));
    EXPECT_THROW(bad.next(), LinkError);
    EXPECT_TRUE(ofBadFrame.closed());
}
