/*
 * Checks the in-memory IPP model: which raw numbers become codes, what the value accessors give
 * back, when two values are equal, what the attribute factories build and how a message is
 * searched. The conversion tests sweep ranges of numbers through one shared template, while the
 * accessor and factory tests walk tables of cases, with SCOPED_TRACE naming the case that failed.
 * The lookup tests read one fixture message, which gtest builds anew for each test; their
 * expectations depend on the order of its groups and attributes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "IPPCodes.h"
#include "IPPMessage.h"

using namespace pavlune;

namespace {

// Feeds the numbers from first to last, both included, through fromRaw and expects a code exactly
// for those in listed. The range must fit in Raw, since the cast would otherwise wrap: 256 as a
// uint8_t is 0 again. A listed value outside the range is not tried.
template <class Raw, class Code, std::size_t N>
void expectOnlyListedRawValuesConvert(std::optional<Code> (*fromRaw)(Raw), const std::array<Raw, N>& listed,
                                      int first, int last) {
    // The counter is an int rather than Raw because a uint8_t is always <= 255, so a sweep up to
    // 255 would never end.
    for (int number = first; number <= last; ++number) {
        const auto raw = static_cast<Raw>(number);
        const std::optional<Code> code = fromRaw(raw);
        const bool isListed = std::find(listed.begin(), listed.end(), raw) != listed.end();
        // ASSERT leaves only this helper at the first mismatch; the calling test still runs its
        // other sweeps. It also guards the dereference of code below.
        ASSERT_EQ(code.has_value(), isListed) << "raw " << number;
        if (code) {
            // The way back must give the same number, so two raw values cannot share one code.
            EXPECT_EQ(rawValue(*code), raw) << "raw " << number;
        }
    }
}

}  // namespace

TEST(IPPCodes, OnlyTheListedRawValuesConvertAndTheyConvertBack) {
    // For the one-byte tags, 0 to 255 is the whole input space, so nothing is left untried. Here 0
    // and 6 to 255 must give none.
    expectOnlyListedRawValuesConvert<std::uint8_t, IPPGroupTag>(ippGroupTagFromRaw,
                                                               std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}, 0, 255);
    expectOnlyListedRawValuesConvert<std::uint8_t, IPPValueTag>(
        ippValueTagFromRaw,
        std::array<std::uint8_t, 23>{0x10, 0x12, 0x13, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                                     0x36, 0x37, 0x41, 0x42, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A},
        0, 255);
    // The 16-bit sweeps stop at 0x600, past the largest listed value (0x3B here, 0x0507 for the
    // statuses). Gaps inside the list count too: 3 and 7 must give none.
    expectOnlyListedRawValuesConvert<std::uint16_t, IPPOperation>(
        ippOperationFromRaw, std::array<std::uint16_t, 9>{2, 4, 5, 6, 8, 9, 10, 11, 0x3B}, 0, 0x600);
    expectOnlyListedRawValuesConvert<std::uint16_t, IPPStatus>(
        ippStatusFromRaw,
        std::array<std::uint16_t, 17>{0x0000, 0x0001, 0x0400, 0x0401, 0x0402, 0x0404, 0x0406, 0x0409, 0x040A,
                                      0x040B, 0x040D, 0x040F, 0x0500, 0x0501, 0x0503, 0x0505, 0x0507},
        0, 0x600);
    // The states are signed, so the sweep starts below zero: -2 to 2 and 10 to 12 must give none.
    expectOnlyListedRawValuesConvert<std::int32_t, IPPJobState>(
        ippJobStateFromRaw, std::array<std::int32_t, 7>{3, 4, 5, 6, 7, 8, 9}, -2, 12);
    expectOnlyListedRawValuesConvert<std::int32_t, IPPPrinterState>(
        ippPrinterStateFromRaw, std::array<std::int32_t, 3>{3, 4, 5}, -2, 12);

    // The sweeps would still pass if two enumerators had swapped numbers, as each would convert
    // back. These two lines tie a name to its number.
    EXPECT_EQ(ippValueTagFromRaw(0x4A), IPPValueTag::memberAttrName);
    EXPECT_EQ(ippOperationFromRaw(0x003B), IPPOperation::closeJob);
}

TEST(IPPValue, AccessorsReadOnlyTheirOwnCases) {
    // What each accessor must return for the value; nullopt means the accessor has to decline it.
    struct Case {
        IPPValue value;
        std::optional<std::string> string;
        std::optional<std::int32_t> integer;
        std::optional<bool> boolean;
    };
    // Integers and enum values both read through intValue(), and a string with a language gives
    // its text without the language. The bytes 'a', 'b' of an octet string are not offered as
    // text, nor is either bound of a range as an integer.
    const Case cases[] = {
        {IPPValue::integer(-7), std::nullopt, -7, std::nullopt},
        {IPPValue::enumValue(5), std::nullopt, 5, std::nullopt},
        {IPPValue::boolean(true), std::nullopt, std::nullopt, true},
        {IPPValue::string(IPPValueTag::keyword, "one-sided"), "one-sided", std::nullopt, std::nullopt},
        {IPPValue::string(IPPValueTag::uri, "ipp://h/p"), "ipp://h/p", std::nullopt, std::nullopt},
        {IPPValue::textWithLanguage("en", "Hello"), "Hello", std::nullopt, std::nullopt},
        {IPPValue::nameWithLanguage("de", "Bericht"), "Bericht", std::nullopt, std::nullopt},
        {IPPValue::octetString({'a', 'b'}), std::nullopt, std::nullopt, std::nullopt},
        {IPPValue::range(1, 9), std::nullopt, std::nullopt, std::nullopt},
        {IPPValue::outOfBand(IPPValueTag::noValue), std::nullopt, std::nullopt, std::nullopt},
        {IPPValue::unknownTag(0x7F, {1}), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.value.kind()));
        EXPECT_EQ(c.value.stringValue(), c.string);
        EXPECT_EQ(c.value.intValue(), c.integer);
        EXPECT_EQ(c.value.boolValue(), c.boolean);
    }
}

TEST(IPPValue, EqualityComparesCaseAndWholePayload) {
    // Same text, different tag: the tag is part of the value.
    EXPECT_NE(IPPValue::string(IPPValueTag::keyword, "a"), IPPValue::string(IPPValueTag::textWithoutLanguage, "a"));
    // Both give 3 from intValue(), yet they are different cases and so not equal.
    EXPECT_NE(IPPValue::integer(3), IPPValue::enumValue(3));
    EXPECT_NE(IPPValue::textWithLanguage("en", "a"), IPPValue::textWithLanguage("fr", "a"));
    // Differs in the last argument alone, so comparing just the two 300s would not be enough.
    EXPECT_NE(IPPValue::resolution(300, 300, 3), IPPValue::resolution(300, 300, 4));
    // The two collections are built separately, so equality has to look at their members and not
    // at identity.
    EXPECT_EQ(IPPValue::collection({IPPAttribute::integer("x", 1)}), IPPValue::collection({IPPAttribute::integer("x", 1)}));
    EXPECT_NE(IPPValue::collection({IPPAttribute::integer("x", 1)}), IPPValue::collection({IPPAttribute::integer("x", 2)}));
}

TEST(IPPAttribute, FactoriesMakeTheValuesOfTheirTag) {
    // Builds the expected values straight from IPPValue, so that a factory is not checked against
    // itself.
    const auto strings = [](IPPValueTag tag, std::initializer_list<const char*> texts) {
        std::vector<IPPValue> values;
        for (const char* text : texts) values.push_back(IPPValue::string(tag, text));
        return values;
    };
    struct Case {
        IPPAttribute made;
        std::vector<IPPValue> values;
    };
    // A factory called with a name and no values must give an attribute with an empty list, not
    // one holding an empty value.
    const Case cases[] = {
        {IPPAttribute::keyword("sides", "one-sided", "two-sided-long-edge"),
         strings(IPPValueTag::keyword, {"one-sided", "two-sided-long-edge"})},
        {IPPAttribute::keyword("sides"), {}},
        {IPPAttribute::keywords("sides", {"a", "b"}), strings(IPPValueTag::keyword, {"a", "b"})},
        {IPPAttribute::mimeType("document-format-supported", "application/pdf"),
         strings(IPPValueTag::mimeMediaType, {"application/pdf"})},
        {IPPAttribute::text("printer-info", "Info"), strings(IPPValueTag::textWithoutLanguage, {"Info"})},
        {IPPAttribute::nameWithoutLanguage("printer-name", "P"), strings(IPPValueTag::nameWithoutLanguage, {"P"})},
        {IPPAttribute::uri("printer-uri", "ipp://h/p"), strings(IPPValueTag::uri, {"ipp://h/p"})},
        {IPPAttribute::charset("attributes-charset", "utf-8"), strings(IPPValueTag::charset, {"utf-8"})},
        {IPPAttribute::language("attributes-natural-language", "en"), strings(IPPValueTag::naturalLanguage, {"en"})},
        {IPPAttribute::integer("job-id", 12), {IPPValue::integer(12)}},
        {IPPAttribute::enumValue("operations-supported", 2, 11), {IPPValue::enumValue(2), IPPValue::enumValue(11)}},
        {IPPAttribute::enumValue("operations-supported"), {}},
        {IPPAttribute::boolean("printer-is-accepting-jobs", true), {IPPValue::boolean(true)}},
        {IPPAttribute::collection("media-col", {IPPAttribute::integer("x-dimension", 21000)}),
         {IPPValue::collection({IPPAttribute::integer("x-dimension", 21000)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.name);
        EXPECT_EQ(c.made.values, c.values);
    }
}

class IPPMessageLookup : public ::testing::Test {
protected:
    // The order matters. "job-name" occurs twice in the first group, the integer before the text,
    // and "document-name" occurs in the job group before the second operation group.
    IPPMessage message{
        .versionMajor = 2,
        .versionMinor = 0,
        .code = 0x0002,
        .requestID = 7,
        .groups =
            {
                {IPPGroupTag::operation,
                 {IPPAttribute("job-name", IPPValue::integer(4)), IPPAttribute::text("job-name", "later text"),
                  IPPAttribute("requesting-user-name", IPPValue::nameWithLanguage("en", "alice")),
                  IPPAttribute("empty", std::vector<IPPValue>{})}},
                {IPPGroupTag::job,
                 {IPPAttribute("print-quality", IPPValue::enumValue(5)), IPPAttribute::integer("copies", 2),
                  IPPAttribute::text("document-name", "in job group")}},
                {IPPGroupTag::operation, {IPPAttribute::text("document-name", "in operation group")}},
            },
    };
};

TEST_F(IPPMessageLookup, FindsTheFirstAttributeInGroupOrderAndStopsThere) {
    // Without a tag the groups are searched in message order, so the job group at index 1 wins
    // over the operation group at index 2.
    EXPECT_EQ(message.attribute("document-name")->values.front().stringValue(), "in job group");
    // The first operation group has no "document-name"; the search must go on to the second group
    // with the same tag.
    EXPECT_EQ(message.attribute("document-name", IPPGroupTag::operation)->values.front().stringValue(),
              "in operation group");
    EXPECT_EQ(message.attribute("copies", IPPGroupTag::printer), nullptr);
    EXPECT_EQ(message.attribute("absent"), nullptr);

    // The first "job-name" holds an integer: no text, though a later one would fit.
    EXPECT_EQ(message.string("job-name"), std::nullopt);
    EXPECT_EQ(message.integer("job-name"), 4);
    EXPECT_EQ(message.string("requesting-user-name"), "alice");
    EXPECT_EQ(message.integer("print-quality", IPPGroupTag::job), 5);
    // The attribute exists, but only in the job group, so the tag has to limit the typed lookups
    // as well.
    EXPECT_EQ(message.integer("print-quality", IPPGroupTag::operation), std::nullopt);
    EXPECT_EQ(message.boolean("copies"), std::nullopt);
    // The attribute is found but has no values; the lookup must give none instead of reading a
    // first value.
    EXPECT_EQ(message.string("empty"), std::nullopt);
}

TEST_F(IPPMessageLookup, GroupIndexingFindsTheFirstOfThatName) {
    // Comparing addresses shows that indexing returns the stored attribute itself, and the first
    // of the two named "job-name".
    EXPECT_EQ(message.groups[0]["job-name"], &message.groups[0].attributes[0]);
    EXPECT_EQ(message.groups[0]["copies"], nullptr);
}

TEST(IPPMessage, OperationIsNoneForCodesNotListed) {
    // The message keeps its code as a plain number, so it can hold one that is not listed; only
    // operation() turns that into none.
    const auto operationOf = [](std::uint16_t code) {
        return IPPMessage{.versionMajor = 2, .versionMinor = 0, .code = code, .requestID = 1, .groups = {}}.operation();
    };
    EXPECT_EQ(operationOf(0x0003), std::nullopt);
    EXPECT_EQ(operationOf(0x003A), std::nullopt);
    EXPECT_EQ(operationOf(0x003B), IPPOperation::closeJob);
    EXPECT_EQ(operationOf(0x000B), IPPOperation::getPrinterAttributes);
}
