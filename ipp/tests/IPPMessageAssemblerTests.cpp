// Gathering the IPP message from body pieces: its end found as its last byte arrives, by one
// walk over the entries, and a single decode.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "HTTPError.h"
#include "IPPDecodingError.h"
#include "IPPEncoder.h"
#include "IPPMessageAssembler.h"
#include "IPPWire.h"

namespace pavlune {
namespace {

using namespace pavlune::wire;

IPPMessage messageWithText(std::size_t textSize, std::size_t count = 1) {
    IPPAttributeGroup group{.tag = IPPGroupTag::operation, .attributes = {}};
    for (std::size_t i = 0; i < count; ++i) {
        group.attributes.push_back(IPPAttribute::text("job-name-" + std::to_string(i), std::string(textSize, 'n')));
    }
    return IPPMessage{.versionMajor = 2, .versionMinor = 0, .code = 0x0002, .requestID = 3, .groups = {group}};
}

// Feeds `wire` one byte at a time; the number of bytes fed when append() first said the message
// was whole, or none.
std::optional<std::size_t> bytesUntilWhole(IPPMessageAssembler& assembler, const Bytes& wire) {
    for (std::size_t fed = 0; fed < wire.size(); ++fed) {
        if (assembler.append(std::span(wire).subspan(fed, 1))) return fed + 1;
    }
    return std::nullopt;
}

// A message whose collection holds a member value tagged 0x03, the end-of-attributes byte: inside
// a collection every tag is a value tag, so it must not end the message.
Bytes messageWithDelimiterByteInCollection() {
    return header(0x0002, 9) + Bytes{0x01} + entry(0x47, "attributes-charset", text("utf-8")) +
           entry(0x34, "media-col", {}) + entry(0x4A, "", text("x-dimension")) + entry(0x03, "", text("odd")) +
           entry(0x37, "", {}) + Bytes{0x03};
}

TEST(IPPMessageAssemblerTest, TheEndIsFoundWithTheMessagesLastByteLikeTheDecoderFindsIt) {
    std::vector<std::pair<std::string, Bytes>> messages = {
        {"long texts", IPPEncoder::encode(messageWithText(50'000, 2))},
        {"delimiter byte in a collection", messageWithDelimiterByteInCollection()},
    };
    for (const auto& file : std::filesystem::directory_iterator(corpusDirectory("ipp_decoder"))) {
        messages.emplace_back(file.path().filename().string(), readBytes(file.path()));
    }
    for (const auto& [name, wire] : messages) {
        SCOPED_TRACE(name);
        const std::size_t consumed = IPPDecoder::decode(wire).consumed;
        Bytes withDocument = wire;
        withDocument.resize(consumed);
        for (const char c : std::string("%PDF-1.7 document")) withDocument.push_back(static_cast<std::uint8_t>(c));

        IPPMessageAssembler assembler;
        EXPECT_EQ(bytesUntilWhole(assembler, withDocument), consumed);
        const std::optional<IPPDecoder::Result> decoded = assembler.decode();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->message, IPPDecoder::decode(wire).message);
        EXPECT_TRUE(assembler.leftover(decoded->consumed).empty());
        EXPECT_TRUE(assembler.append(std::span(withDocument).subspan(consumed)));  // stays whole
    }
}

TEST(IPPMessageAssemblerTest, TheRestOfTheLastPieceIsTheStartOfTheDocument) {
    const Bytes wire = IPPEncoder::encode(messageWithText(1000));
    Bytes body = wire + text("%PDF");
    IPPMessageAssembler assembler;
    EXPECT_FALSE(assembler.append(std::span(body).first(500)));
    ASSERT_TRUE(assembler.append(std::span(body).subspan(500)));
    const std::optional<IPPDecoder::Result> decoded = assembler.decode();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->consumed, wire.size());
    EXPECT_EQ(Bytes(assembler.leftover(decoded->consumed).begin(), assembler.leftover(decoded->consumed).end()),
              text("%PDF"));
}

TEST(IPPMessageAssemblerTest, ABodyThatEndsEarlyIsDecodedAsItIs) {
    const Bytes wire = IPPEncoder::encode(messageWithText(10));
    IPPMessageAssembler cut;
    EXPECT_FALSE(cut.append(std::span(wire).first(20)));
    ASSERT_TRUE(cut.finish());
    EXPECT_FALSE(cut.decode());  // incomplete
    EXPECT_FALSE(IPPMessageAssembler().finish());

    // Truncated after a value the decoder refuses: its error, as before the body ended.
    Bytes badInteger = header() + Bytes{0x01} + entry(0x21, "copies", Bytes{0, 1});
    IPPMessageAssembler refused;
    EXPECT_FALSE(refused.append(badInteger));
    ASSERT_TRUE(refused.finish());
    EXPECT_THROW(refused.decode(), IPPDecodingError);
}

// Where the decoder is sure to refuse the bytes, the walk stops at once instead of gathering a
// hostile part up to the limit; decode() then gives the decoder's own error.
TEST(IPPMessageAssemblerTest, APartTheDecoderRefusesIsNotGatheredFurther) {
    Bytes tooDeep = header() + Bytes{0x01} + entry(0x34, "c", {});
    for (std::size_t depth = 1; depth <= IPPDecoder::maxCollectionDepth; ++depth) {
        tooDeep = tooDeep + entry(0x4A, "", text("m")) + entry(0x34, "", {});
    }
    struct Case {
        const char* name;
        Bytes start;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"unknown group tag", header() + Bytes{0x06}, "unknown group tag 6"},
        {"attribute outside a group", header() + Bytes{0x44}, "attribute outside of a group"},
        {"collection end outside a collection", header() + Bytes{0x01} + entry(0x37, "", {}), "unexpected collection tag"},
        {"collections too deep", tooDeep, "collection nesting too deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes endless = c.start + Bytes(100'000, 0x44);
        IPPMessageAssembler assembler;
        EXPECT_EQ(bytesUntilWhole(assembler, endless), c.start.size());
        try {
            assembler.decode();
            ADD_FAILURE() << "decoded";
        } catch (const IPPDecodingError& error) {
            EXPECT_EQ(error, IPPDecodingError::malformed(c.error));
        }
    }
}

TEST(IPPMessageAssemblerTest, TheLimitRefusesAnUnfinishedPartButNotAFinishedOne) {
    // 4 MiB of attributes without an end.
    Bytes endless = IPPEncoder::encode(messageWithText(60'000, 70));
    endless.pop_back();
    ASSERT_GT(endless.size(), IPPMessageAssembler::maxBytes);
    IPPMessageAssembler refused;
    try {
        for (std::size_t at = 0; at < endless.size(); at += 4096) {
            EXPECT_FALSE(refused.append(std::span(endless).subspan(at, std::min<std::size_t>(4096, endless.size() - at))));
        }
        FAIL() << "no error";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error, HTTPError::malformed("IPP attributes too large"));
    }
    EXPECT_LE(refused.size(), IPPMessageAssembler::maxBytes + 4096);

    // A message that ends under the limit, completed by a piece that carries the document past it.
    const Bytes wire = IPPEncoder::encode(messageWithText(60'000, 65));
    ASSERT_LT(wire.size(), IPPMessageAssembler::maxBytes);
    IPPMessageAssembler assembler;
    EXPECT_FALSE(assembler.append(std::span(wire).first(wire.size() - 1)));
    const Bytes lastPiece = Bytes{wire.back()} + Bytes(300'000, 'd');
    ASSERT_GT(wire.size() + 300'000, IPPMessageAssembler::maxBytes);
    ASSERT_TRUE(assembler.append(lastPiece));
    const std::optional<IPPDecoder::Result> decoded = assembler.decode();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->consumed, wire.size());
    EXPECT_EQ(assembler.leftover(decoded->consumed).size(), 300'000u);
}

TEST(IPPMessageAssemblerTest, TheBytesHeldAreChargedToTheConnectionsShare) {
    auto budget = std::make_shared<RequestBufferBudget>(100'000, 10'000);
    RequestBufferBudget::Share share(budget);
    const Bytes wire = IPPEncoder::encode(messageWithText(60'000, 3));
    {
        IPPMessageAssembler assembler(&share);
        EXPECT_FALSE(assembler.append(std::span(wire).first(50'000)));
        EXPECT_GE(share.held(RequestBufferBudget::Use::ippPart), 50'000u);
        EXPECT_EQ(budget->used(), share.held(RequestBufferBudget::Use::ippPart) - 10'000);
        // Past what the budget covers: refused, and nothing of the piece is taken.
        EXPECT_THROW(assembler.append(std::span(wire).subspan(50'000, 100'000)), RequestBufferBudget::Exhausted);
        EXPECT_EQ(assembler.size(), 50'000u);
        assembler.release();
        EXPECT_EQ(budget->used(), 0u);
        EXPECT_EQ(share.held(RequestBufferBudget::Use::ippPart), 0u);
        EXPECT_FALSE(assembler.append(std::span(wire).first(50'000)));
    }
    EXPECT_EQ(budget->used(), 0u);  // given back when the assembler goes
}

}  // namespace
}  // namespace pavlune
