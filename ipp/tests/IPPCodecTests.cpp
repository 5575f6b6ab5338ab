#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IPPDecoder.h"
#include "IPPEncoder.h"
#include "IPPWire.h"

using namespace pavlune;
using namespace pavlune::wire;

namespace {

IPPDecodingError decodingError(const Bytes& bytes) {
    try {
        IPPDecoder::decode(bytes);
    } catch (const IPPDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without error";
    return IPPDecodingError::malformed("<decoded>");
}

const Bytes operationGroup = {0x01};
const Bytes end = {0x03};
const Bytes charset = entry(0x47, "attributes-charset", text("utf-8"));

// A message with a value of every case, a nested collection and repeated groups.
IPPMessage everyKindOfValue() {
    return IPPMessage{
        .versionMajor = 1,
        .versionMinor = 1,
        .code = 0x0400,
        .requestID = -2,
        .groups =
            {
                {IPPGroupTag::operation,
                 {IPPAttribute::charset("attributes-charset", "utf-8"),
                  IPPAttribute::language("attributes-natural-language", "en"),
                  IPPAttribute("integers", {IPPValue::integer(-1), IPPValue::integer(INT32_MAX)}),
                  IPPAttribute::boolean("flag", false), IPPAttribute::enumValue("states", 3, 9)}},
                {IPPGroupTag::job,
                 {IPPAttribute("bytes", IPPValue::octetString({0, 0xFF, 0x10})),
                  IPPAttribute("date", IPPValue::dateTime({7, 0xE9, 12, 15})),
                  IPPAttribute("resolution", IPPValue::resolution(600, 300, IPPValue::resolutionUnitsDPI)),
                  IPPAttribute("range", IPPValue::range(1, INT32_MIN)),
                  IPPAttribute("text", IPPValue::textWithLanguage("fr", "Bonjour")),
                  IPPAttribute("name", IPPValue::nameWithLanguage("ja", "\xE5\xA0\xB1\xE5\x91\x8A")),
                  IPPAttribute::keyword("keywords", "a", "b", "c"),
                  IPPAttribute("none", IPPValue::outOfBand(IPPValueTag::noValue)),
                  IPPAttribute("unsupported", IPPValue::outOfBand(IPPValueTag::unsupported)),
                  IPPAttribute("odd", IPPValue::unknownTag(0x7F, {1, 2, 3})),
                  IPPAttribute("media-col",
                               {IPPValue::collection(
                                    {IPPAttribute::collection("media-size", {IPPAttribute::integer("x-dimension", 21000),
                                                                             IPPAttribute::integer("y-dimension", 29700)}),
                                     IPPAttribute::keyword("media-type", "stationery", "labels"),
                                     IPPAttribute("empty-member", std::vector<IPPValue>{})}),
                                IPPValue::collection({})})}},
                {IPPGroupTag::job, {}},
                {IPPGroupTag::unsupported, {IPPAttribute("x", IPPValue::outOfBand(IPPValueTag::unknown))}},
            },
    };
}

void append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

Bytes nestedCollections(std::size_t depth) {
    Bytes bytes = header() + operationGroup + entry(0x34, "deep", {});
    const Bytes level = entry(0x4A, "", text("m")) + entry(0x34, "", {});
    const Bytes levelEnd = entry(0x37, "", {});
    for (std::size_t i = 1; i < depth; ++i) append(bytes, level);
    for (std::size_t i = 0; i < depth; ++i) append(bytes, levelEnd);
    return bytes + end;
}

}  // namespace

TEST(IPPDecoder, HeaderAloneIsIncompleteAndEndTagAloneIsAnEmptyMessage) {
    const Bytes header8 = header();
    for (std::size_t length = 0; length <= 8; ++length) {
        EXPECT_EQ(decodingError(Bytes(header8.begin(), header8.begin() + static_cast<std::ptrdiff_t>(length))),
                  IPPDecodingError::incomplete());
    }
    const IPPDecoder::Result result = IPPDecoder::decode(header(0x0002, 0x01020304) + end);
    EXPECT_EQ(result.consumed, 9u);
    EXPECT_EQ(result.message, (IPPMessage{.versionMajor = 2, .versionMinor = 0, .code = 2, .requestID = 0x01020304, .groups = {}}));

    const IPPDecoder::Result emptyGroup = IPPDecoder::decode(header() + operationGroup + end);
    ASSERT_EQ(emptyGroup.message.groups.size(), 1u);
    EXPECT_EQ(emptyGroup.message.groups[0], (IPPAttributeGroup{IPPGroupTag::operation, {}}));
}

TEST(IPPDecoder, RefusesWhatCannotBeAMessageWithItsReason) {
    struct Case {
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {header() + Bytes{0x00} + end, "unknown group tag 0"},
        {header() + Bytes{0x06} + end, "unknown group tag 6"},
        {header() + operationGroup + Bytes{0x0F} + end, "unknown group tag 15"},
        {header() + charset + end, "attribute outside of a group"},
        {header() + operationGroup + entry(0x44, "", text("x")) + end, "additional value without attribute"},
        {header() + operationGroup + charset + Bytes{0x02} + entry(0x44, "", text("x")) + end,
         "additional value without attribute"},
        {header() + operationGroup + entry(0x34, "c", {}) + entry(0x21, "", number32(1)) + end,
         "collection value without member name"},
        {header() + operationGroup + entry(0x21, "copies", {0, 0, 1}) + end, "integer length"},
        {header() + operationGroup + entry(0x23, "state", {0, 0, 0, 0, 3}) + end, "integer length"},
        {header() + operationGroup + entry(0x22, "flag", {}) + end, "boolean length"},
        {header() + operationGroup + entry(0x32, "resolution", Bytes(8, 0)) + end, "resolution length"},
        {header() + operationGroup + entry(0x33, "range", Bytes(9, 0)) + end, "range length"},
        {header() + operationGroup + entry(0x37, "x", {}) + end, "unexpected collection tag"},
        {header() + operationGroup + entry(0x4A, "x", text("m")) + end, "unexpected collection tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(decodingError(c.bytes), IPPDecodingError::malformed(c.reason));
    }
}

TEST(IPPDecoder, AsksForMoreWhereverTheBytesEndEarly) {
    const Bytes nameCutShort = header() + operationGroup + Bytes{0x47, 0x00, 0x05} + text("abc");
    EXPECT_EQ(decodingError(nameCutShort), IPPDecodingError::incomplete());
    const Bytes completed = nameCutShort + text("de") + number16(1) + text("x") + end;
    EXPECT_EQ(IPPDecoder::decode(completed).message.string("abcde"), "x");

    // Inner lengths of a language-tagged value that overrun its value bytes.
    const Bytes overrun = number16(2) + text("en") + number16(10) + text("short");
    EXPECT_EQ(decodingError(header() + operationGroup + entry(0x35, "t", overrun) + end),
              IPPDecodingError::incomplete());
    // A collection without its end, and a message without end-of-attributes.
    EXPECT_EQ(decodingError(header() + operationGroup + entry(0x34, "c", {}) + entry(0x4A, "", text("m"))),
              IPPDecodingError::incomplete());
    EXPECT_EQ(decodingError(header() + operationGroup + charset), IPPDecodingError::incomplete());
}

TEST(IPPDecoder, ReadsValuesAsTheWireLaysThemOut) {
    const Bytes bytes = header() + operationGroup + entry(0x22, "flag", {0x02}) + entry(0x7F, "odd", {9, 8, 7}) +
                        entry(0x11, "default", {}) + entry(0x44, "sides", text("one-sided")) +
                        entry(0x44, "", text("two-sided-long-edge")) + operationGroup + entry(0x13, "empty", {5}) + end;
    const IPPMessage message = IPPDecoder::decode(bytes).message;
    ASSERT_EQ(message.groups.size(), 2u);
    EXPECT_EQ(message.groups[0].attributes,
              (std::vector<IPPAttribute>{
                  IPPAttribute::boolean("flag", true),
                  IPPAttribute("odd", IPPValue::unknownTag(0x7F, {9, 8, 7})),
                  IPPAttribute("default", IPPValue::unknownTag(0x11, {})),
                  IPPAttribute::keyword("sides", "one-sided", "two-sided-long-edge"),
              }));
    EXPECT_EQ(message.groups[1].tag, IPPGroupTag::operation);
    EXPECT_EQ(message.groups[1].attributes[0], IPPAttribute("empty", IPPValue::outOfBand(IPPValueTag::noValue)));
}

TEST(IPPDecoder, RepairsInvalidUTF8InNamesAndTexts) {
    const Bytes bytes =
        header() + operationGroup + entry(0x42, "na\xFFme", text("a\xC3(b\xE2\x82")) + end;
    const IPPAttribute attribute = IPPDecoder::decode(bytes).message.groups[0].attributes[0];
    EXPECT_EQ(attribute.name, "na\xEF\xBF\xBDme");
    EXPECT_EQ(attribute.values[0].stringValue(), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

TEST(IPPDecoder, BytesAfterEndOfAttributesChangeNothing) {
    const Bytes message = header() + operationGroup + charset + end;
    const IPPDecoder::Result alone = IPPDecoder::decode(message);
    for (const Bytes& tail : {text("%PDF-1.4"), Bytes{0x03}, Bytes{0x01, 0x47, 0xFF}}) {
        const IPPDecoder::Result withTail = IPPDecoder::decode(message + tail);
        EXPECT_EQ(withTail.message, alone.message);
        EXPECT_EQ(withTail.consumed, message.size());
    }
}

TEST(IPPEncoder, WritesEachCaseAsTheWireLaysItOut) {
    struct Case {
        IPPAttribute attribute;
        Bytes bytes;
    };
    const Case cases[] = {
        {IPPAttribute::integer("copies", -2), entry(0x21, "copies", {0xFF, 0xFF, 0xFF, 0xFE})},
        {IPPAttribute::boolean("flag", true), entry(0x22, "flag", {1})},
        {IPPAttribute("resolution", IPPValue::resolution(600, 300, 3)),
         entry(0x32, "resolution", number32(600) + number32(300) + Bytes{3})},
        {IPPAttribute("range", IPPValue::range(1, 5)), entry(0x33, "range", number32(1) + number32(5))},
        {IPPAttribute("t", IPPValue::textWithLanguage("en", "Hi")),
         entry(0x35, "t", number16(2) + text("en") + number16(2) + text("Hi"))},
        {IPPAttribute("empty", std::vector<IPPValue>{}), entry(0x13, "empty", {})},
        {IPPAttribute("odd", IPPValue::unknownTag(0x7F, {1, 2, 3})), entry(0x7F, "odd", {1, 2, 3})},
        {IPPAttribute::collection("c", {IPPAttribute::keyword("m", "a", "b")}),
         entry(0x34, "c", {}) + entry(0x4A, "", text("m")) + entry(0x44, "", text("a")) + entry(0x44, "", text("b")) +
             entry(0x37, "", {})},
        {IPPAttribute::collection("c", {IPPAttribute("m", std::vector<IPPValue>{})}),
         entry(0x34, "c", {}) + entry(0x4A, "", text("m")) + entry(0x37, "", {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute.name);
        const IPPMessage message{.versionMajor = 2, .versionMinor = 0, .code = 11, .requestID = 1,
                                 .groups = {{IPPGroupTag::operation, {c.attribute}}}};
        EXPECT_EQ(IPPEncoder::encode(message), header(11, 1) + operationGroup + c.bytes + end);
    }
}

TEST(IPPCodec, EveryKindOfValueSurvivesEncodingAndDecoding) {
    const IPPMessage message = everyKindOfValue();
    const Bytes bytes = IPPEncoder::encode(message);
    const IPPDecoder::Result decoded = IPPDecoder::decode(bytes);
    EXPECT_EQ(decoded.consumed, bytes.size());
    // The one change: a member without values comes back as it went; a top-level attribute
    // without values would come back holding noValue.
    EXPECT_EQ(decoded.message, message);
    EXPECT_EQ(IPPEncoder::encode(decoded.message), bytes);

    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_EQ(decodingError(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))),
                  IPPDecodingError::incomplete())
            << "prefix of " << length << " bytes";
    }
}

TEST(IPPEncoder, CutsOverlongNamesAndValuesSoThatTheyStayReadable) {
    const std::string longName(70'000, 'n');
    const std::string longText(70'000, 't');
    const IPPMessage message{.versionMajor = 2, .versionMinor = 0, .code = 11, .requestID = 1,
                             .groups = {{IPPGroupTag::operation,
                                         {IPPAttribute::text(longName, longText),
                                          IPPAttribute("lang", IPPValue::textWithLanguage(std::string(40'000, 'l'), longText))}}}};
    const Bytes bytes = IPPEncoder::encode(message);
    EXPECT_EQ(Bytes(bytes.begin() + 9, bytes.begin() + 12), (Bytes{0x41, 0xFF, 0xFF}));

    const IPPMessage decoded = IPPDecoder::decode(bytes).message;
    const IPPAttribute& cut = decoded.groups[0].attributes[0];
    EXPECT_EQ(cut.name, std::string(65'535, 'n'));
    EXPECT_EQ(cut.values[0].stringValue(), std::string(65'535, 't'));
    const auto* language = decoded.groups[0].attributes[1].values[0].as<IPPValue::TextWithLanguage>();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->language, std::string(40'000, 'l'));
    EXPECT_EQ(language->text, std::string(65'535 - 4 - 40'000, 't'));
}

TEST(IPPDecoder, RefusesCollectionsNestedDeeperThan32Levels) {
    const IPPMessage deepest = IPPDecoder::decode(nestedCollections(32)).message;
    const IPPValue* level = &deepest.groups[0].attributes[0].values[0];
    int depth = 1;
    while (const auto* collection = level->as<IPPValue::Collection>()) {
        if (collection->members.empty()) break;
        level = &collection->members[0].values[0];
        ++depth;
    }
    EXPECT_EQ(depth, 32);

    EXPECT_EQ(decodingError(nestedCollections(33)), IPPDecodingError::malformed("collection nesting too deep"));
    // What a 4 MiB request can hold; without the limit every level is one more stack frame.
    EXPECT_EQ(decodingError(nestedCollections(100'000)), IPPDecodingError::malformed("collection nesting too deep"));
}

TEST(IPPDecoder, RefusesMessagesWithMoreThan100000Values) {
    const auto manyValues = [](std::size_t count) {
        Bytes bytes = header() + operationGroup + entry(0x21, "n", number32(0));
        const Bytes additional = entry(0x21, "", number32(0));
        for (std::size_t i = 1; i < count; ++i) append(bytes, additional);
        return bytes + end;
    };
    EXPECT_EQ(IPPDecoder::decode(manyValues(100'000)).message.groups[0].attributes[0].values.size(), 100'000u);
    EXPECT_EQ(decodingError(manyValues(100'001)), IPPDecodingError::malformed("too many values"));
}

TEST(IPPDecodingError, ShowsCaseAndReasonInLogLines) {
    const IPPDecodingError malformed = IPPDecodingError::malformed("attribute outside of a group");
    EXPECT_STREQ(malformed.what(), "malformed(\"attribute outside of a group\")");
    EXPECT_STREQ(IPPDecodingError::incomplete().what(), "incomplete");
    EXPECT_EQ(malformed.typeName(), "IPPKit.IPPDecodingError");
    EXPECT_EQ(malformed.code(), 1);
    EXPECT_EQ(IPPDecodingError::incomplete().code(), 0);
    EXPECT_NE(malformed, IPPDecodingError::malformed("integer length"));
    EXPECT_NE(malformed, IPPDecodingError::incomplete());
}
