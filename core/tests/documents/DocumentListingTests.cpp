/*
 * Pins down how loosely typed JSON becomes a sorted list of document summaries. The small readers
 * come first (integers, identifiers, strings, nested objects, key lookup), then parse(), which is
 * checked for accepted list shapes, merged duplicates and fields taken from nested data. After
 * that come the title and numeric identifier of a summary, the sort modes, and ordered(), which
 * filters by a search text and sorts. Tests that depend on translated titles set LANGUAGE first,
 * since the fallback title changes with it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "documents/DocumentListing.h"
#include "DocumentModelFixtures.h"
#include "documents/DocumentSortMode.h"
#include "documents/DocumentSummary.h"
#include "Json.h"
#include "ScopedVariable.h"

using namespace pavlune;
using namespace testing_support;

namespace {

// The two ends of the range appear both as accepted values and as the borders just outside which
// reading must fail. The lower one is also what numericID() gives for an identifier that is not a
// number.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// One JSON value as the parser delivers it (so 1e30 is a double and 2^64-1 unsigned).
Json element(const std::string& text) { return json::parse("[" + text + "]").at(0); }

// Keeps the order of the list, so one comparison checks both which documents are present and how
// they are sorted.
std::vector<std::string> ids(const std::vector<DocumentSummary>& documents) {
    std::vector<std::string> result;
    for (const auto& document : documents) result.push_back(document.id);
    return result;
}

// A time of 0 counts as not set: the sorting tests below leave it out to reach the fallback for
// documents without a creation time.
DocumentSummary summary(std::string id, std::optional<std::string> title = std::nullopt, std::int64_t createdTime = 0,
                        std::int64_t lastViewedTime = 0) {
    DocumentSummary document;
    document.id = std::move(id);
    document.title = std::move(title);
    document.createdTime = createdTime;
    document.lastViewedTime = lastViewedTime;
    return document;
}

TEST(DocumentListingReaders, Integer) {
    // Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2, but only in real numbers:
    // the string "4.0" is refused. The doubles probe the lower border of about -9.22e18, with
    // -9.2e18 just inside and -9.3e18 just outside.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"5", 5},
        {"-5", -5},
        {"2.7", 2},
        {"-2.7", -2},
        {"true", 1},
        {"false", 0},
        {"9223372036854775807", int64Max},
        {"-9223372036854775808", int64Min},
        {"-9.2e18", -9'200'000'000'000'000'000},
        // Outside 64 bits: nothing, never an undefined conversion.
        {"18446744073709551615", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1e30", std::nullopt},
        {"-1e30", std::nullopt},
        {"-9.3e18", std::nullopt},
        // Strings: [+-]?[0-9]+ within 64 bits, nothing else.
        {R"("42")", 42},
        {R"("+42")", 42},
        {R"("-42")", -42},
        {R"("007")", 7},
        {R"("9223372036854775807")", int64Max},
        {R"("-9223372036854775808")", int64Min},
        {R"("9223372036854775808")", std::nullopt},
        {R"("-9223372036854775809")", std::nullopt},
        {R"("42 ")", std::nullopt},
        {R"(" 42")", std::nullopt},
        {R"("4.0")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("+-4")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"("٣")", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const Json value = element(text);
        EXPECT_EQ(DocumentListing::integer(&value), expected) << text;
    }
    // JSON text has no way to write these two, so they are built as doubles directly. The null
    // pointer after them is what a lookup returns for a missing key, so a lookup result can be
    // passed on unchecked.
    const Json infinity = std::numeric_limits<double>::infinity();
    const Json notANumber = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(DocumentListing::integer(&infinity), std::nullopt);
    EXPECT_EQ(DocumentListing::integer(&notANumber), std::nullopt);
    EXPECT_EQ(DocumentListing::integer(nullptr), std::nullopt);
}

TEST(DocumentListingReaders, ScalarIDAndScalarString) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
        std::optional<std::string> string;
    };
    // An identifier must be a whole number within signed 64 bits, yet it keeps its spelling:
    // "+007" stays "+007" and is not turned into 7. Spaces and tabs around it are dropped, while
    // scalarString leaves them in place. Numbers that cannot be identifiers, such as 15.5 or 1e30,
    // still read as strings; null, arrays and objects read as neither.
    const Case cases[] = {
        {"12", "12", "12"},
        {R"("13")", "13", "13"},
        {R"(" \t14\t ")", "14", " \t14\t "},
        {R"("14\n")", std::nullopt, "14\n"},  // newlines are not trimmed from identifiers
        {R"("+007")", "+007", "+007"},
        {"15.5", std::nullopt, "15.5"},
        {"5.0", "5", "5"},
        {"-0.0", "0", "0"},
        {"1e30", std::nullopt, "1e+30"},
        {"18446744073709551615", std::nullopt, "18446744073709551615"},
        {"true", "1", "1"},
        {"false", "0", "0"},
        {R"("letters")", std::nullopt, "letters"},
        {R"("")", std::nullopt, ""},
        {R"("  ")", std::nullopt, "  "},
        {"null", std::nullopt, std::nullopt},
        {"[12]", std::nullopt, std::nullopt},
        {R"({"id":12})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Json value = element(c.text);
        EXPECT_EQ(DocumentListing::scalarID(&value), c.id) << c.text;
        EXPECT_EQ(DocumentListing::scalarString(&value), c.string) << c.text;
    }
    EXPECT_EQ(DocumentListing::scalarID(nullptr), std::nullopt);
    EXPECT_EQ(DocumentListing::scalarString(nullptr), std::nullopt);
}

TEST(DocumentListingReaders, JsonObject) {
    const Json object = element(R"({"a":1})");
    // The same object written as a JSON string, the way some answers carry nested data; both forms
    // must give equal results.
    const Json text = element(R"("{\"a\":1}")");
    EXPECT_EQ(DocumentListing::jsonObject(&object), object);
    EXPECT_EQ(DocumentListing::jsonObject(&text), object);
    // Text that parses well but is not an object, such as "[1]" or "5", is refused just like text
    // that does not parse.
    for (const char* odd : {R"("[1]")", R"("5")", R"("not json")", R"("")", "5", "[]", "null"}) {
        const Json value = element(odd);
        EXPECT_EQ(DocumentListing::jsonObject(&value), std::nullopt) << odd;
    }
    EXPECT_EQ(DocumentListing::jsonObject(nullptr), std::nullopt);

    // The text is read with the depth limit asked for; deeper text is swallowed like any failure.
    std::string deep = R"({"a":)";
    // The outer object adds one level to the hundred arrays, which makes 101: too deep for the
    // default limit but well within 256.
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    deep += "}";
    const Json deepText = Json(deep);
    EXPECT_EQ(DocumentListing::jsonObject(&deepText), std::nullopt);
    EXPECT_TRUE(DocumentListing::jsonObject(&deepText, 256).has_value());
}

TEST(DocumentListingReaders, KeyRule) {
    const Json object = element(R"({"ID":1,"Id":2,"iD":3,"title":null,"ÄBC":4,"documentId":5})");
    // Keeps a key that is missing (nullopt) apart from a key whose value is null (an optional
    // holding a JSON null).
    const auto at = [&](const char* key) -> std::optional<Json> {
        const Json* found = DocumentListing::value(object, key);
        return found ? std::optional<Json>(*found) : std::nullopt;
    };
    EXPECT_EQ(at("Id"), Json(2));                  // the exact key wins
    // No key is spelled "id" here. Capitals sort before small letters, so the order is "ID", "Id",
    // "iD" and the first match is "ID" with the value 1.
    EXPECT_EQ(at("id"), Json(1));                  // else the first match in sorted key order
    EXPECT_EQ(at("title"), Json(nullptr));         // a null value is still found
    EXPECT_EQ(at("TITLE"), Json(nullptr));
    EXPECT_EQ(at("äbc"), Json(4));                 // letter case beyond ASCII
    EXPECT_EQ(at("DOCUMENTID"), Json(5));
    EXPECT_EQ(at("documents"), std::nullopt);
    // Arrays and strings have no keys, so the lookup gives a null pointer as it does for a missing
    // key, even when the string itself reads "id".
    EXPECT_EQ(DocumentListing::value(element("[1]"), "id"), nullptr);
    EXPECT_EQ(DocumentListing::value(element(R"("id")"), "id"), nullptr);
}

TEST(DocumentListingParse, ListShapes) {
    // The list may be a bare array or stand under a documents key; anything but an array under
    // that key gives an empty list, not an error. Entries without a usable identifier are dropped,
    // and the rest are sorted by numeric value, largest first. Duplicates are told apart by text,
    // so 7, "007" and "+7" stay three documents.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"[]", {}},
        {R"({"documents":[]})", {}},
        {"{}", {}},
        {R"({"documents":{"id":1}})", {}},
        {R"({"documents":"[1]"})", {}},
        {R"({"DOCUMENTS":[1]})", {"1"}},
        {documentModelBody("list-mixed.json"), {"14", "13", "12", "1"}},
        // The first identifier key found decides, even when its value is unusable.
        {R"([{"documentID":null,"id":9}])", {}},
        {R"([{"documentID":"x","id":9}])", {}},
        {R"([{"Id":9}])", {"9"}},
        {R"([{"title":"no id"}])", {}},
        // Equal numeric values keep the order they came in.
        {R"([7,"007",10,-3,"+7"])", {"10", "7", "007", "+7", "-3"}},
        {R"(["-9223372036854775808","9223372036854775807"])", {"9223372036854775807", "-9223372036854775808"}},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(ids(DocumentListing::parse(body)), expected) << body;
}

TEST(DocumentListingParse, RefusesWhatIsNotAnArrayOrObject) {
    // These bodies throw, unlike an object with an odd documents value, so a broken answer is not
    // mistaken for an empty list. "\xff" is not valid UTF-8, and "[1" breaks off early.
    for (const char* body : {R"("12")", "12", "null", "true", "", "not json", "[1", "\xff"})
        EXPECT_THROW(DocumentListing::parse(body), JsonError) << body;
}

TEST(DocumentListingParse, ObjectEntries) {
    struct Case {
        const char* body;
        DocumentSummary expected;
    };
    const auto make = [](std::string id, std::optional<std::int64_t> version, std::optional<std::string> title,
                         std::int64_t created, std::int64_t updated, std::int64_t viewed,
                         std::optional<std::int64_t> pages) {
        // The values are assigned by position, so this order must match the order of the members
        // of DocumentSummary.
        return DocumentSummary{std::move(id), version, std::move(title), created, updated, viewed, pages};
    };
    // Entries with the same identifier become one document: a later object replaces the earlier
    // title ("a" gives way to "b"), but a later bare 5 does not wipe out what an object has
    // already supplied. An unreadable time becomes 0, while an unreadable version or page count
    // stays empty. A title must be a string, so 7 counts as no title.
    const Case cases[] = {
        {R"([{"id":5,"title":"a"},{"id":5,"title":"b"}])", make("5", {}, "b", 0, 0, 0, {})},
        {R"([5,{"id":5,"title":"x"}])", make("5", {}, "x", 0, 0, 0, {})},
        {R"([{"id":5,"title":"x"},5])", make("5", {}, "x", 0, 0, 0, {})},
        {R"([{"ID":"21","data":"{\"title\":\"Minutes\",\"documentVersion\":\"3\"}"}])",
         make("21", 3, "Minutes", 0, 0, 0, {})},
        // The nested object's version does not read; the element's does.
        {R"([{"id":1,"data":{"documentVersion":"3.0"},"documentVersion":4}])", make("1", 4, {}, 0, 0, 0, {})},
        {R"([{"id":1,"data":{"documentVersion":"3.0"}}])", make("1", {}, {}, 0, 0, 0, {})},
        // Only the nested object is read for the other fields.
        {R"([{"id":1,"data":{"title":"in"},"title":"out","pageCount":3}])", make("1", {}, "in", 0, 0, 0, {})},
        // "Data" that is not an object falls to "data".
        {R"([{"id":1,"Data":"x","data":{"title":"lower"}}])", make("1", {}, "lower", 0, 0, 0, {})},
        {R"([{"id":1,"pageCount":2.7,"title":7,"createdTime":"1700000000","updatedTime":true,"lastViewedTime":"x"}])",
         make("1", {}, {}, 1'700'000'000, 1, 0, 2)},
        {R"([{"id":1,"pageCount":1e30,"createdTime":-1e30}])", make("1", {}, {}, 0, 0, 0, {})},
        {R"([{"documentID":" 8 ","TITLE":" spaced ","CreatedTime":3,"UPDATEDTIME":4,"lastviewedtime":5,"PageCount":6,"DocumentVersion":7}])",
         make("8", 7, " spaced ", 3, 4, 5, 6)},
    };
    for (const auto& c : cases) {
        const auto parsed = DocumentListing::parse(c.body);
        // ASSERT stops the test here, since parsed[0] on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(parsed.size(), 1u) << c.body;
        EXPECT_EQ(parsed[0], c.expected) << c.body;
    }
}

TEST(DocumentListingParse, Fixtures) {
    const auto keyed = DocumentListing::parse(documentModelBody("list-documents-key.json"));
    ASSERT_EQ(ids(keyed), (std::vector<std::string>{"1700000000789", "1700000000456", "1700000000123"}));
    // A title of two spaces is kept as it came; parse() does not tidy it, and displayTitle() is
    // what treats blank titles as missing.
    EXPECT_EQ(keyed[1], (DocumentSummary{"1700000000456", {}, "  ", 1'700'000'100, 0, 0, 2}));
    EXPECT_EQ(keyed[2], (DocumentSummary{"1700000000123", 2, "Quarterly report", 1'700'000'000, 1'700'000'500,
                                         1'700'000'900, 12}));

    const auto nested = DocumentListing::parse(documentModelBody("list-nested-data.json"));
    ASSERT_EQ(ids(nested), (std::vector<std::string>{"1700000000654", "1700000000321"}));
    EXPECT_EQ(nested[0].version, 4);
    EXPECT_EQ(nested[0].title, std::nullopt);
    EXPECT_EQ(nested[1], (DocumentSummary{"1700000000321", 3, "Minutes", 0, 0, 0, 4}));
}

TEST(DocumentSummary, DisplayTitleAndNumericID) {
    // Untitled documents get a translated name, so the language is fixed before the English texts
    // are compared.
    ScopedVariable language("LANGUAGE", "en");
    EXPECT_EQ(summary("5", " Report\n").displayTitle(), "Report");
    // U+3000 is the wide space used in Japanese text; it must count as blank too, or the document
    // would show an empty name.
    EXPECT_EQ(summary("5", " \n\t\u3000").displayTitle(), "Document 5");
    EXPECT_EQ(summary("5").displayTitle(), "Document 5");
    {
        ScopedVariable japanese("LANGUAGE", "ja");
        EXPECT_EQ(summary("5").displayTitle(), "ドキュメント 5");
    }
    EXPECT_EQ(summary("+007").numericID(), 7);
    // Identifiers that are not numbers, or lie one past the top of the range, share the smallest
    // value with a real "-9223372036854775808", so numericID() alone cannot tell them apart.
    EXPECT_EQ(summary("abc").numericID(), int64Min);
    EXPECT_EQ(summary("-9223372036854775808").numericID(), summary("abc").numericID());
    EXPECT_EQ(summary("9223372036854775808").numericID(), int64Min);
}

TEST(DocumentSortMode, RawAndAnalyticsValues) {
    ASSERT_EQ(DocumentSortMode::allCases.size(), 3u);
    const std::tuple<DocumentSortMode::Value, const char*, const char*> rows[] = {
        {DocumentSortMode::newest, "newest", "createdTime-desc"},
        {DocumentSortMode::recentlyViewed, "recentlyViewed", "lastViewedTime-desc"},
        {DocumentSortMode::name, "name", "title-asc"},
    };
    // Also fixes the order of allCases, and that fromRawValue() undoes rawValue().
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [mode, raw, analytics] = rows[i];
        EXPECT_EQ(DocumentSortMode::allCases[i], mode);
        EXPECT_EQ(DocumentSortMode(mode).rawValue(), raw);
        EXPECT_EQ(DocumentSortMode(mode).analyticsValue(), analytics);
        EXPECT_EQ(DocumentSortMode::fromRawValue(raw), DocumentSortMode(mode));
    }
    // Matching is exact: another letter case, a trailing space or the analytics name is not
    // accepted.
    for (const char* other : {"Newest", "title-asc", "", "name "}) EXPECT_EQ(DocumentSortMode::fromRawValue(other), std::nullopt);
}

TEST(DocumentListingOrdered, NameComparesNumbersByValueInEveryLanguage) {
    // Plain text comparison would put "doc 10" before "Doc 2"; here 10 counts as larger than 2 and
    // letter case is ignored. The two "Doc 2" entries tie, so identifier 4 comes before 2.
    const std::vector<DocumentSummary> documents = {summary("1", "doc 10"), summary("2", "Doc 2"),
                                                    summary("3", "doc 1"), summary("4", "Doc 2"),
                                                    summary("5", "Apple")};
    for (const char* language : {"ja", "en", "de", "fr", "zh-Hant", "ms"}) {
        ScopedVariable variable("LANGUAGE", language);
        // Equal titles: the larger numeric identifier first.
        EXPECT_EQ(ids(DocumentListing::ordered(documents, DocumentSortMode::name, "")),
                  (std::vector<std::string>{"5", "3", "4", "2", "1"}))
            << language;
    }
}

TEST(DocumentListingOrdered, NewestAndRecentlyViewed) {
    const std::vector<DocumentSummary> documents = {
        summary("5", {}, 1'700'000'000),    summary("6", {}, 1'600'000'000),
        summary("1700000000000"),           // a millisecond id without a creation time
        summary("x", {}, 0, 30),            // neither: key 0
        summary("10", {}, 1'600'000'000, 20), summary("010", {}, 1'600'000'000, 20),
        summary("-3", {}, 0, 20),
    };
    // The identifier 1700000000000 read as milliseconds equals the creation time 1'700'000'000 of
    // document 5, and the larger identifier wins the tie. "010" and "10" have the same number too,
    // and "010" comes first although it was listed later, so input order does not decide.
    EXPECT_EQ(ids(DocumentListing::ordered(documents, DocumentSortMode::newest, "")),
              (std::vector<std::string>{"1700000000000", "5", "010", "10", "6", "x", "-3"}));
    // Documents viewed at the same time fall back to the larger numeric identifier, not the
    // creation time: 6 comes before 5 although 5 was created later.
    EXPECT_EQ(ids(DocumentListing::ordered(documents, DocumentSortMode::recentlyViewed, "")),
              (std::vector<std::string>{"x", "010", "10", "-3", "1700000000000", "6", "5"}));
}

TEST(DocumentListingOrdered, Search) {
    ScopedVariable language("LANGUAGE", "en");
    const std::vector<DocumentSummary> documents = {summary("1", "Quarterly REPORT"), summary("22", "Minutes"),
                                                    summary("3"), summary("4", "Straße")};
    // A blank search keeps the whole list, with untitled document 3 sorted under its shown name
    // "Document 3", ahead of "Minutes". Other searches are trimmed and ignore letter case, so "
    // report " finds "Quarterly REPORT".
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {"3", "22", "1", "4"}},
        {" \t\n ", {"3", "22", "1", "4"}},
        {" report ", {"1"}},
        {"2", {"22"}},            // the identifier is searched too
        {"document", {"3"}},      // the shown title of an untitled document
        {"STRAßE", {"4"}},
        {"nothing", {}},
    };
    for (const auto& [search, expected] : cases)
        EXPECT_EQ(ids(DocumentListing::ordered(documents, DocumentSortMode::name, search)), expected) << search;
}

}  // namespace
