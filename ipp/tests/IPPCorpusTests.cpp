// Real requests of ipptool and of the CUPS ipp backend, captured once on loopback; they are also
// the seed corpus of the fuzz targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BodyReader.h"
#include "HTTPRequestReader.h"
#include "IPPDecoder.h"
#include "IPPEncoder.h"
#include "IPPWire.h"
#include "PieceFeeder.h"

using namespace pavlune;
using namespace pavlune::wire;

namespace {

// The order in which a directory is iterated is unspecified, so the paths are sorted to make each
// run visit the files alike. A missing directory throws from the iterator and fails the test.
std::vector<std::filesystem::path> corpusFiles(std::string_view target) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDirectory(target))) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// `offset` must not exceed `bytes.size()`, because the subtraction is unsigned and would wrap. The
// size test comes first so that std::equal does not read past the end: with 10 bytes, offset 6 and
// a 5-byte prefix, 4 >= 5 fails and nothing is compared.
bool startsWith(const Bytes& bytes, std::size_t offset, std::string_view prefix) {
    return bytes.size() - offset >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Keeps the message and drops the count of consumed bytes, so a document after the message goes
// unnoticed here.
IPPMessage decodeFile(std::string_view name) {
    return IPPDecoder::decode(readBytes(corpusDirectory("ipp_decoder") / name)).message;
}

// The body of one request read from the stream, fed in pieces of the given size.
struct ReadRequest {
    RequestHead head;
    std::string body;
};

// One reader serves the whole stream, while a new BodyReader is made for each head. The end of the
// stream in place of a head is the normal way out, so an empty stream gives an empty list.
std::vector<ReadRequest> readRequests(const std::string& stream, std::size_t pieceSize) {
    PieceFeeder feeder = PieceFeeder::inPiecesOf(stream, pieceSize);
    HTTPRequestReader reader;
    std::vector<ReadRequest> requests;
    for (;;) {
        auto head = feeder.pull(reader, [&] { return reader.readHead(); });
        if (head.isEnd()) return requests;
        ReadRequest request{*head, {}};
        BodyReader body(*head);
        // The body has to be read to its end before the next head is asked for, since the next
        // request follows it in the same stream.
        for (;;) {
            auto piece = feeder.pull(reader, [&] { return body.next(reader); });
            if (piece.isEnd()) break;
            request.body.append(reinterpret_cast<const char*>(piece->data()), piece->size());
        }
        requests.push_back(std::move(request));
    }
}

}  // namespace

TEST(IPPCorpus, RealRequestsDecodeAndEncodeBackByteForByte) {
    const std::vector<std::filesystem::path> files = corpusFiles("ipp_decoder");
    // Without a minimum count an empty corpus directory would pass, as the loop would check
    // nothing.
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes bytes = readBytes(file);
        const IPPDecoder::Result decoded = IPPDecoder::decode(bytes);
        // The encoder knows only the message, so the comparison stops at the bytes the decoder
        // consumed and leaves a document out.
        const Bytes message(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        EXPECT_EQ(IPPEncoder::encode(decoded.message), message);

        // Only Print-Job and Send-Document carry a document after the message.
        const std::optional<IPPOperation> operation = decoded.message.operation();
        ASSERT_TRUE(operation.has_value());
        if (operation == IPPOperation::printJob || operation == IPPOperation::sendDocument) {
            EXPECT_TRUE(startsWith(bytes, decoded.consumed, "%PDF-"));
        } else {
            // For the other operations the message must fill the whole file; a decoder that
            // stopped early would show here.
            EXPECT_EQ(decoded.consumed, bytes.size());
        }
        EXPECT_EQ(decoded.message.string("attributes-charset", IPPGroupTag::operation), "utf-8");
    }
}

TEST(IPPCorpus, RequestsCarryWhatTheirSendersPutIn) {
    const IPPMessage mediaCol = decodeFile("ipptool-print-job-media-col.ipp");
    const IPPAttribute* collection = mediaCol.attribute("media-col", IPPGroupTag::job);
    // Pointers are asserted rather than expected, because the lines after them dereference them.
    ASSERT_NE(collection, nullptr);
    const auto* members = collection->values.at(0).as<IPPValue::Collection>();
    ASSERT_NE(members, nullptr);
    // The exact count also guards the index 0 used below.
    ASSERT_EQ(members->members.size(), 5u);
    EXPECT_EQ(members->members[0].name, "media-size");
    // The nested collection is compared as a whole, so names, values and order of its two members
    // all count.
    EXPECT_EQ(members->members[0].values.at(0),
              IPPValue::collection({IPPAttribute::integer("x-dimension", 10160), IPPAttribute::integer("y-dimension", 15240)}));
    EXPECT_EQ(mediaCol.integer("print-quality"), 5);

    const IPPMessage createJob = decodeFile("backend-create-job.ipp");
    EXPECT_EQ(createJob.operation(), IPPOperation::createJob);
    EXPECT_EQ(createJob.string("requesting-user-name"), "alice");
    EXPECT_EQ(createJob.string("job-name"), "Report draft");
    EXPECT_EQ(createJob.string("sides", IPPGroupTag::job), "one-sided");

    const IPPMessage sendDocument = decodeFile("backend-send-document.ipp");
    EXPECT_EQ(sendDocument.integer("job-id"), 1);
    EXPECT_EQ(sendDocument.boolean("last-document"), true);
    EXPECT_EQ(sendDocument.string("document-format"), "application/pdf");
}

TEST(IPPCorpus, RealHTTPRequestsReadTheSameInPiecesOfAnySize) {
    // Each captured request with the IPP message its body must start with.
    const std::pair<const char*, const char*> requests[] = {
        {"ipptool-get-printer-attributes.http", "ipptool-get-printer-attributes.ipp"},
        {"ipptool-print-job-media-col-chunked-auth.http", "ipptool-print-job-media-col.ipp"},
        {"ipptool-send-document-chunked.http", "ipptool-send-document.ipp"},
        {"backend-get-printer-attributes.http", "backend-get-printer-attributes-1.ipp"},
        {"backend-validate-job-auth.http", "backend-validate-job.ipp"},
        {"backend-send-document-chunked.http", "backend-send-document.ipp"},
    };
    for (const auto& [http, ipp] : requests) {
        SCOPED_TRACE(http);
        const std::string stream = readFile(corpusDirectory("http_request") / http);
        const std::string body = readFile(corpusDirectory("ipp_decoder") / ipp);
        // Pieces of one byte split every line ending and number in the stream, while the last size
        // delivers everything at once. The sizes between them put the cuts at other places.
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}, stream.size()}) {
            SCOPED_TRACE(pieceSize);
            const std::vector<ReadRequest> read = readRequests(stream, pieceSize);
            // Also guards `read[0]`: a body cut short or read too far would tend to show up as a
            // different number of requests.
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].head.method, "POST");
            EXPECT_EQ(read[0].head.path, "/ipp/print");
            EXPECT_EQ(read[0].head.header("content-type"), "application/ipp");
            EXPECT_TRUE(read[0].head.keepAlive());
            EXPECT_TRUE(read[0].head.expectContinue());
            // The whole body is compared, including a document after the message. For the chunked
            // captures this means the chunk framing has to be gone.
            EXPECT_EQ(read[0].body, body);
        }
    }

    const std::string pipelined = readFile(corpusDirectory("http_request") / "backend-pipelined.http");
    // Two requests back to back in one stream: pieces of 13 bytes pay no heed to where the first
    // ends, so what follows its body must be kept for the second head.
    const std::vector<ReadRequest> both = readRequests(pipelined, 13);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(IPPDecoder::decode(text(both[0].body)).message.operation(), IPPOperation::getPrinterAttributes);
    EXPECT_EQ(IPPDecoder::decode(text(both[1].body)).message.operation(), IPPOperation::sendDocument);
    // Looked up in the second head, which shows that a head after a body is parsed with its
    // headers too.
    EXPECT_EQ(both[1].head.header("authorization"), "Basic cGF2OnNlY3JldA==");
}
