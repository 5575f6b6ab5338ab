#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "BodyReader.h"
#include "HTTPError.h"
#include "HTTPTranscript.h"
#include "PieceFeeder.h"

using namespace pavlune;

namespace {

const RequestHead chunkedHead = RequestHead::parse("POST / HTTP/1.1\r\nTransfer-Encoding: chunked");

struct BodyOutcome {
    std::string bytes;
    std::optional<HTTPError> error;
    std::size_t largestPiece = 0;
};

BodyOutcome readBody(const RequestHead& head, const std::string& stream, std::size_t pieceSize,
                     HTTPRequestReader* reuse = nullptr) {
    HTTPRequestReader own;
    HTTPRequestReader& reader = reuse ? *reuse : own;
    PieceFeeder feeder = PieceFeeder::inPiecesOf(stream, pieceSize);
    BodyReader body(head);
    BodyOutcome outcome;
    try {
        for (;;) {
            auto piece = feeder.pull(reader, [&] { return body.next(reader); });
            if (piece.isEnd()) break;
            outcome.largestPiece = std::max(outcome.largestPiece, piece->size());
            outcome.bytes.append(reinterpret_cast<const char*>(piece->data()), piece->size());
        }
        EXPECT_TRUE(body.next(reader).isEnd()) << "a finished body keeps ending";
    } catch (const HTTPError& error) {
        outcome.error = error;
    }
    return outcome;
}

}  // namespace

TEST(BodyReader, ChunkSizeLinesAreHexWithOptionalExtensions) {
    struct Case {
        const char* line;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"1A;name=value", std::nullopt},
        {" 1a \t", std::nullopt},
        {"001a", std::nullopt},
        {"1a;", std::nullopt},
        {";1a", std::nullopt},
        {"", "bad chunk size"},
        {"zz", "bad chunk size"},
        {"-5", "bad chunk size"},
        {"+5", "bad chunk size"},
        {"1a 2", "bad chunk size"},
        {"8000000000000000", "bad chunk size"},
    };
    const std::string data(26, 'd');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const BodyOutcome outcome = readBody(chunkedHead, std::string(c.line) + "\r\n" + data + "\r\n0\r\n\r\n", 1000);
        if (c.error) {
            EXPECT_EQ(outcome.error, HTTPError::malformed(*c.error));
        } else {
            EXPECT_EQ(outcome.error, std::nullopt);
            EXPECT_EQ(outcome.bytes, data);
        }
    }
}

TEST(BodyReader, ChunkedBodyEndsAfterTheTrailerAndLeavesTheNextRequest) {
    const std::string stream = "5\r\nhello\r\n0\r\nX-Checksum: abc\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
    for (std::size_t size : {1, 2, 3, 5, 8, 100}) {
        SCOPED_TRACE(size);
        const BodyOutcome outcome = readBody(chunkedHead, stream, size);
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_EQ(outcome.bytes, "hello");
        EXPECT_LE(outcome.largestPiece, size);
    }
    // Read whole, the body stops exactly where the next request begins.
    HTTPRequestReader reader;
    readBody(chunkedHead, stream, stream.size(), &reader);
    EXPECT_EQ(reader.readHead()->path, "/next");
}

TEST(BodyReader, LineAfterChunkDataIsDroppedUnchecked) {
    const BodyOutcome outcome = readBody(chunkedHead, "5\r\nhelloXY\r\n2\r\nok\r\n0\r\n\r\n", 4);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.bytes, "hellook");
}

TEST(BodyReader, BodyCutShortGivesWhatArrivedThenConnectionClosed) {
    const RequestHead lengthHead = RequestHead::parse("POST / HTTP/1.1\r\nContent-Length: 10");
    const BodyOutcome cutLength = readBody(lengthHead, "abcd", 3);
    EXPECT_EQ(cutLength.bytes, "abcd");
    EXPECT_EQ(cutLength.error, HTTPError::connectionClosed());

    const BodyOutcome cutChunk = readBody(chunkedHead, "8\r\nabc", 2);
    EXPECT_EQ(cutChunk.bytes, "abc");
    EXPECT_EQ(cutChunk.error, HTTPError::connectionClosed());

    const BodyOutcome noLastChunk = readBody(chunkedHead, "3\r\nabc\r\n", 2);
    EXPECT_EQ(noLastChunk.bytes, "abc");
    EXPECT_EQ(noLastChunk.error, HTTPError::connectionClosed());
}

TEST(BodyReader, LengthBodyTakesExactlyItsBytes) {
    const RequestHead lengthHead = RequestHead::parse("POST / HTTP/1.1\r\nContent-Length: 6");
    HTTPRequestReader reader;
    const BodyOutcome outcome = readBody(lengthHead, "abcdefGET", 4, &reader);
    EXPECT_EQ(outcome.bytes, "abcdef");
    EXPECT_LE(outcome.largestPiece, 4u);
}

TEST(BodyReader, NoBodyEndsWithoutReadingAnything) {
    HTTPRequestReader reader;
    BodyReader body(RequestHead::parse("GET / HTTP/1.1"));
    EXPECT_TRUE(body.next(reader).isEnd());
    EXPECT_TRUE(body.finished());
}

TEST(BodyReader, OverlongChunkSizeLineIsRefused) {
    const BodyOutcome outcome =
        readBody(chunkedHead, std::string(HTTPRequestReader::maxLineBytes + 1, '0'), HTTPRequestReader::maxLineBytes + 1);
    EXPECT_EQ(outcome.error, HTTPError::malformed("line too long"));
}
