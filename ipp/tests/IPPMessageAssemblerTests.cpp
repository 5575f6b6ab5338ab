// Gathering the IPP message from body pieces without decoding it again after every piece.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTTPError.h"
#include "IPPDecodingError.h"
#include "IPPEncoder.h"
#include "IPPMessageAssembler.h"

namespace pavlune {
namespace {

using Bytes = std::vector<std::uint8_t>;

IPPMessage messageWithText(std::size_t textSize, std::size_t count = 1) {
    IPPAttributeGroup group{.tag = IPPGroupTag::operation, .attributes = {}};
    for (std::size_t i = 0; i < count; ++i) {
        group.attributes.push_back(IPPAttribute::text("job-name-" + std::to_string(i), std::string(textSize, 'n')));
    }
    return IPPMessage{.versionMajor = 2, .versionMinor = 0, .code = 0x0002, .requestID = 3, .groups = {group}};
}

TEST(IPPMessageAssemblerTest, OneBytePiecesAreDecodedAFewTimesNotOncePerByte) {
    const IPPMessage message = messageWithText(50'000, 2);
    Bytes wire = IPPEncoder::encode(message);
    const std::size_t messageSize = wire.size();
    const Bytes document(messageSize / 2, 'd');
    wire.insert(wire.end(), document.begin(), document.end());

    IPPMessageAssembler assembler;
    std::optional<IPPDecoder::Result> decoded;
    std::size_t fed = 0;
    while (!decoded && fed < wire.size()) decoded = assembler.append(std::span(wire).subspan(fed++, 1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message, message);
    EXPECT_EQ(decoded->consumed, messageSize);
    // Found within a quarter more bytes than the message holds, after logarithmically few tries.
    EXPECT_LE(fed, messageSize + messageSize / 4 + 1);
    EXPECT_LT(assembler.decodeAttempts(), 100u);
    Bytes rest(assembler.leftover().begin(), assembler.leftover().end());
    rest.insert(rest.end(), wire.begin() + static_cast<std::ptrdiff_t>(fed), wire.end());
    EXPECT_EQ(rest, document);
}

TEST(IPPMessageAssemblerTest, TheEndOfTheBodyDecodesWhatWasNotTriedYet) {
    const Bytes wire = IPPEncoder::encode(messageWithText(1000));
    IPPMessageAssembler assembler;
    EXPECT_FALSE(assembler.append(std::span(wire).first(wire.size() - 1)));
    EXPECT_FALSE(assembler.append(std::span(wire).last(1)));  // too little growth for a new try
    const std::optional<IPPDecoder::Result> decoded = assembler.finish();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->consumed, wire.size());
    EXPECT_TRUE(assembler.leftover().empty());

    IPPMessageAssembler cut;
    EXPECT_FALSE(cut.append(std::span(wire).first(10)));
    EXPECT_FALSE(cut.finish());
    EXPECT_FALSE(IPPMessageAssembler().finish());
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
    EXPECT_LE(refused.size(), IPPMessageAssembler::maxBytes);

    // A message complete just under the limit, not yet tried when a large piece passes it.
    const Bytes wire = IPPEncoder::encode(messageWithText(60'000, 65));
    ASSERT_LT(wire.size(), IPPMessageAssembler::maxBytes);
    IPPMessageAssembler assembler;
    EXPECT_FALSE(assembler.append(std::span(wire).first(wire.size() - 1)));
    EXPECT_FALSE(assembler.append(std::span(wire).last(1)));
    ASSERT_GT(wire.size() + 300'000, IPPMessageAssembler::maxBytes);
    const Bytes document(300'000, 'd');
    const std::optional<IPPDecoder::Result> decoded = assembler.append(document);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->consumed, wire.size());
    EXPECT_EQ(Bytes(assembler.leftover().begin(), assembler.leftover().end()), document);
}

TEST(IPPMessageAssemblerTest, AMalformedPartFails) {
    Bytes wire = IPPEncoder::encode(messageWithText(10));
    wire[8] = 0x06;
    IPPMessageAssembler assembler;
    EXPECT_THROW(assembler.append(wire), IPPDecodingError);
}

}  // namespace
}  // namespace pavlune
