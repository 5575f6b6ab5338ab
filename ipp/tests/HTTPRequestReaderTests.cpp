#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HTTPError.h"
#include "HTTPRequestReader.h"
#include "HTTPTranscript.h"
#include "PieceFeeder.h"

using namespace pavlune;

namespace {

template <class Step>
HTTPError stepError(Step&& step) {
    try {
        step();
    } catch (const HTTPError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return HTTPError::io("<none>");
}

// A head of exactly `size` bytes before its terminator.
std::string headOfSize(std::size_t size) {
    std::string head = "POST /ipp/print HTTP/1.1\r\nX-Pad: ";
    head.append(size - head.size(), 'p');
    return head;
}

}  // namespace

TEST(HTTPRequestReader, PipelinedRequestsAreReadFromWhatStayedBuffered) {
    HTTPRequestReader reader;
    reader.append("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reader.readHead()->path, "/a");
    EXPECT_EQ(reader.readHead()->path, "/b");
    EXPECT_TRUE(reader.readHead().needsMore());
    reader.finishInput();
    EXPECT_TRUE(reader.readHead().isEnd());
}

TEST(HTTPRequestReader, HeadLimitHoldsAtItsExactBoundary) {
    {
        // 65,536 bytes without a terminator still wait for more; the terminator then completes it.
        HTTPRequestReader reader;
        reader.append(headOfSize(HTTPRequestReader::maxHeadBytes));
        EXPECT_TRUE(reader.readHead().needsMore());
        reader.append("\r\n\r\n");
        const auto head = reader.readHead();
        ASSERT_TRUE(head.hasValue());
        EXPECT_EQ(head->header("x-pad")->size(), HTTPRequestReader::maxHeadBytes - 33);
    }
    {
        HTTPRequestReader reader;
        reader.append(headOfSize(HTTPRequestReader::maxHeadBytes + 1));
        EXPECT_EQ(stepError([&] { reader.readHead(); }), HTTPError::malformed("header too large"));
    }
    {
        // A head whose terminator is already buffered is never refused, however large.
        HTTPRequestReader reader;
        reader.append(headOfSize(HTTPRequestReader::maxHeadBytes + 100) + "\r\n\r\n");
        EXPECT_TRUE(reader.readHead().hasValue());
    }
}

TEST(HTTPRequestReader, LineLimitHoldsAtItsExactBoundary) {
    {
        HTTPRequestReader reader;
        reader.append(std::string(HTTPRequestReader::maxLineBytes, 'a'));
        EXPECT_TRUE(reader.readLine().needsMore());
        reader.append("\r\nnext");
        EXPECT_EQ(reader.readLine()->size(), HTTPRequestReader::maxLineBytes);
        EXPECT_TRUE(reader.readLine().needsMore());
    }
    {
        HTTPRequestReader reader;
        reader.append(std::string(HTTPRequestReader::maxLineBytes + 1, 'a'));
        EXPECT_EQ(stepError([&] { reader.readLine(); }), HTTPError::malformed("line too long"));
    }
}

TEST(HTTPRequestReader, PeerFinishingEndsCleanlyOnlyBetweenRequests) {
    {
        HTTPRequestReader reader;
        reader.finishInput();
        EXPECT_TRUE(reader.readHead().isEnd());
    }
    {
        HTTPRequestReader reader;
        reader.append("POST / HTTP/1.1\r\n");
        reader.finishInput();
        EXPECT_EQ(stepError([&] { reader.readHead(); }), HTTPError::connectionClosed());
    }
    {
        HTTPRequestReader reader;
        reader.append("partial line");
        reader.finishInput();
        EXPECT_EQ(stepError([&] { reader.readLine(); }), HTTPError::connectionClosed());
    }
    {
        HTTPRequestReader reader;
        reader.finishInput();
        EXPECT_EQ(stepError([&] { reader.take(10); }), HTTPError::connectionClosed());
    }
}

TEST(HTTPRequestReader, TakeGivesAtMostWhatIsBuffered) {
    HTTPRequestReader reader;
    EXPECT_TRUE(reader.take(4).needsMore());
    reader.append("abcdef");
    const auto first = reader.take(4);
    EXPECT_EQ(std::string(first->begin(), first->end()), "abcd");
    const auto rest = reader.take(100);
    EXPECT_EQ(std::string(rest->begin(), rest->end()), "ef");
    EXPECT_TRUE(reader.take(1).needsMore());
}

TEST(HTTPRequestReader, ReceivesStraightIntoItsBuffer) {
    HTTPRequestReader reader;
    const std::span<std::uint8_t> space = reader.receiveBuffer();
    EXPECT_EQ(space.size(), HTTPRequestReader::maxReceiveSize);
    const std::string received = "GET / HTTP/1.1\r\n\r\n";
    std::memcpy(space.data(), received.data(), received.size());
    reader.commitReceived(received.size());
    EXPECT_EQ(reader.buffered().size(), received.size());
    EXPECT_EQ(reader.readHead()->method, "GET");
}

// Between requests a connection keeps only what it has buffered; the receive space a large
// body needed goes back, and a pipelined next request survives.
TEST(HTTPRequestReader, ReleasingSpaceKeepsOnlyTheBufferedBytes) {
    HTTPRequestReader reader;
    const std::string next = "POST /b HTTP/1.1\r\nHost: x";
    reader.append("POST /a HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200'000, 'd') + next);
    ASSERT_EQ(reader.readHead()->path, "/a");
    for (std::size_t taken = 0; taken < 200'000;) taken += reader.take(200'000 - taken)->size();
    EXPECT_GE(reader.capacity(), 200'000u);
    reader.releaseSpace();
    EXPECT_LE(reader.capacity(), next.size() + 4096);
    EXPECT_TRUE(reader.readHead().needsMore());
    reader.append("\r\n\r\n");
    EXPECT_EQ(reader.readHead()->path, "/b");
    reader.releaseSpace();
    EXPECT_EQ(reader.capacity(), 0u);

    // Growth stays within the limit given when the receive fits in it.
    reader.receiveBuffer(1000, 1500);
    reader.commitReceived(1000);
    reader.receiveBuffer(400, 1500);
    EXPECT_LE(reader.capacity(), 1500u);
}

// A document's receive buffer given back between requests serves the next request, of this
// connection or another, instead of a new mapping; the pool keeps no more than its bound, no
// small buffers, and never hands out more than the limit a receive allows.
TEST(HTTPRequestReader, LargeReceiveBuffersAreKeptForTheNextRequestWithinTheBound) {
    constexpr std::size_t large = HTTPRequestReader::maxReceiveSize;
    auto pool = std::make_shared<ReceiveBufferPool>(large + large / 2);
    const std::uint8_t* first = nullptr;
    {
        HTTPRequestReader reader(pool);
        first = reader.receiveBuffer(large).data();
        reader.releaseSpace();
        EXPECT_EQ(reader.capacity(), 0u);
        EXPECT_EQ(pool->keptBytes(), large);
        EXPECT_EQ(reader.receiveBuffer(large).data(), first) << "the same buffer, this connection";
        EXPECT_EQ(pool->keptBytes(), 0u);
    }
    EXPECT_EQ(pool->keptBytes(), large) << "given back when the connection goes";
    HTTPRequestReader other(pool);
    EXPECT_EQ(other.receiveBuffer(large).data(), first) << "the same buffer, another connection";

    // A buffer larger than the receive's limit allows is not taken; a new one is made instead.
    other.releaseSpace();
    HTTPRequestReader limited(pool);
    EXPECT_NE(limited.receiveBuffer(1000, 2000).data(), first);
    EXPECT_LE(limited.capacity(), 2000u);
    EXPECT_EQ(pool->keptBytes(), large);

    // Beyond the bound, and small buffers: freed, not kept.
    {
        HTTPRequestReader a(pool), b(pool);
        a.receiveBuffer(large);
        b.receiveBuffer(large);
    }
    EXPECT_EQ(pool->keptBytes(), large);
    limited.releaseSpace();
    EXPECT_EQ(pool->keptBytes(), large);

    // Bytes still buffered between requests (a pipelined head) never keep a large buffer.
    HTTPRequestReader pipelined(pool);
    pipelined.append(std::string(large, 'x'));
    for (std::size_t taken = 0; taken < large - 10;) taken += pipelined.take(large - 10 - taken)->size();
    pipelined.releaseSpace();
    EXPECT_EQ(pipelined.capacity(), 10u);
}

TEST(HTTPRequestReader, HeadBytesAreReadAsUTF8WithReplacement) {
    HTTPRequestReader reader;
    reader.append("GET /caf\xC3\xA9 HTTP/1.1\r\nX-Name: \xFF\xFEok\r\n\r\n");
    const auto head = reader.readHead();
    EXPECT_EQ(head->path, "/caf\xC3\xA9");
    EXPECT_EQ(head->header("x-name"), "\xEF\xBF\xBD\xEF\xBF\xBDok");
}

TEST(HTTPRequestReader, StreamsReadTheSameWhereverTheyAreCut) {
    const std::string streams[] = {
        "POST /ipp/print HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.0\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nT: v\r\n\r\n"
        "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok",
        "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nzz\r\n",
        "BAD\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab",
    };
    for (const std::string& stream : streams) {
        SCOPED_TRACE(stream);
        const std::string whole = readRequests(PieceFeeder::whole(stream));
        for (std::size_t size = 1; size <= 9; ++size) {
            SCOPED_TRACE(size);
            EXPECT_EQ(readRequests(PieceFeeder::inPiecesOf(stream, size)), whole);
        }
    }
}
