/*
 * Pins down how the JSON helpers behave at their limits: integer range and form, nesting depth,
 * the kind of top-level value, broken text, and null or absent members. Each case is JSON text
 * that goes through json::parse and, where a member is tested, is then read by key. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Json.h"

using namespace pavlune;

namespace {

struct IntegerCase {
    const char* json;
    bool accepted;
    // Compared when accepted is true; the refused rows hold 0 as a filler.
    std::int64_t value;
};

}  // namespace

TEST(Json, Int32ReadsOnlyWholeNumbersInRange) {
    const IntegerCase cases[] = {
        {"7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"3.0", false, 0},
        {"1e2", false, 0},
        {"3.5", false, 0},
        {"true", false, 0},
        {"\"7\"", false, 0},
        {"null", false, 0},
    };
    for (const auto& c : cases) {
        // The literal goes in as written, so 7 becomes a number and "7" with its quotes a string.
        // Parsing happens outside the EXPECT_THROW, so a refusal has to come from requireInteger.
        const Json doc = json::parse(std::string("{\"v\":") + c.json + "}");
        if (c.accepted) {
            EXPECT_EQ(json::requireInteger<std::int32_t>(doc, "v"), c.value) << c.json;
        } else {
            EXPECT_THROW(json::requireInteger<std::int32_t>(doc, "v"), JsonError) << c.json;
        }
    }
}

TEST(Json, UnsignedAndSixtyFourBitBounds) {
    EXPECT_THROW(json::requireInteger<std::uint32_t>(json::parse(R"({"v":-1})"), "v"), JsonError);
    EXPECT_EQ(json::requireInteger<std::uint32_t>(json::parse(R"({"v":4294967295})"), "v"), 4294967295u);
    EXPECT_THROW(json::requireInteger<std::uint32_t>(json::parse(R"({"v":4294967296})"), "v"), JsonError);
    EXPECT_EQ(json::requireInteger<std::int64_t>(json::parse(R"({"v":9223372036854775807})"), "v"), INT64_MAX);
    // 2^63 is one past INT64_MAX but still fits an unsigned 64-bit integer, so a plain cast would
    // turn it negative.
    EXPECT_THROW(json::requireInteger<std::int64_t>(json::parse(R"({"v":9223372036854775808})"), "v"), JsonError);
    // Beyond 64 bits the parser falls back to a double; that must not round into range.
    EXPECT_THROW(json::requireInteger<std::int64_t>(json::parse(R"({"v":-9223372036854775809})"), "v"), JsonError);
    // The nearest double to this text is exactly 4294967295, which is whole and in range. The
    // refusal must therefore rest on the number's form, not its value.
    EXPECT_THROW(json::requireInteger<std::uint32_t>(json::parse(R"({"v":4294967295.0000001})"), "v"), JsonError);
    EXPECT_THROW(json::requireInteger<std::uint16_t>(json::parse(R"({"v":65536})"), "v"), JsonError);
}

TEST(Json, BooleansAsIntegersOnlyWhenAsked) {
    const Json doc = json::parse(R"({"v":true})");
    EXPECT_THROW(json::requireInteger<int>(doc, "v"), JsonError);
    EXPECT_EQ(json::requireInteger<int>(doc, "v", /*allowBool=*/true), 1);
}

TEST(Json, DepthLimitAndTopLevel) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_THROW(json::parse(deep), JsonError);
    // The last argument is an inclusive limit: four nested arrays pass a limit of 4, five do not.
    EXPECT_NO_THROW(json::parse("[[[[]]]]", json::TopLevel::array, 4));
    EXPECT_THROW(json::parse("[[[[[]]]]]", json::TopLevel::array, 4), JsonError);

    EXPECT_THROW(json::parse("42"), JsonError);
    EXPECT_EQ(json::parse("42", json::TopLevel::any), Json(42));
    EXPECT_THROW(json::parse("[]", json::TopLevel::object), JsonError);
    EXPECT_THROW(json::parse("{}", json::TopLevel::array), JsonError);
}

TEST(Json, DepthCountsContainersNotBracketsInStrings) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // At most two levels.
    const Case cases[] = {
        {R"([{"a":"[[[{{{"}])", true},
        {R"([{"a\"[[":"\\"}])", true},       // an escaped quote does not end the string
        {R"([{"a":"\\"},[[]]])", false},     // an escaped backslash does
        {R"([[],{},[{}]])", false},
        {R"([[],{},[]])", true},
        {R"(["]]]]", [[]]])", false},          // closing brackets in a string take nothing off
    };
    // Depth drops again at each closing bracket, so the siblings in [[],{},[]] reach 2, while
    // [[],{},[{}]] reaches 3.
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(json::parse(c.text, json::TopLevel::array, 2)) << c.text;
        } else {
            EXPECT_THROW(json::parse(c.text, json::TopLevel::array, 2), JsonError) << c.text;
        }
    }
    // Broken text stays a JsonError, whichever check meets it first.
    for (const char* text : {R"(["abc)", R"([[[[[[[[)", R"(]]]]"[)", R"("\)"}) {
        EXPECT_THROW(json::parse(text, json::TopLevel::any, 2), JsonError) << text;
    }
}

TEST(Json, RefusesBrokenText) {
    // The last text holds the lone byte 0xff, which is not valid UTF-8.
    for (const char* text : {"", "{", "{\"a\":}", "{\"a\":1} x", "{\"a\":\"\xff\"}"}) {
        EXPECT_THROW(json::parse(text), JsonError) << text;
    }
}

TEST(Json, OptionalReadsTreatNullAsMissingButRefuseWrongTypes) {
    const Json doc = json::parse(R"({"s":null,"n":"x"})");
    EXPECT_FALSE(json::optionalString(doc, "s"));
    EXPECT_FALSE(json::optionalString(doc, "missing"));
    EXPECT_THROW(json::optionalInteger<int>(doc, "n"), JsonError);
    EXPECT_THROW(json::requireString(doc, "missing"), JsonError);
}
