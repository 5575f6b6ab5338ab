/*
 * Checks how a service body becomes a ServerDocument with its ServerPage list, and how a renamed
 * copy is written. Parsing looks for the object with a "pages" array through envelopes and JSON
 * held as text, settles the version, sorts the pages and refuses unsafe paths. Pages are also
 * built on their own to check defaults, rotation and size in points. Renaming returns new bytes
 * and leaves the record as it was; a Python process, which needs python3 on the search path, reads
 * those bytes so that the result does not depend on the program's own JSON code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>

#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "DocumentModelFixtures.h"
#include "Json.h"
#include "documents/ServerDocument.h"
#include "documents/ServerPage.h"

using namespace pavlune;
using namespace testing_support;

namespace {

// The id "1" is just an argument that parse needs. If nothing is thrown, the test is marked as
// failed and goes on with an error that no caller expects.
APIError documentParseFailure(const std::string& body) {
    try {
        ServerDocument::parse(body, "1");
    } catch (const APIError& error) {
        return error;
    }
    ADD_FAILURE() << "no APIError for " << body;
    return APIError::invalidResponse("no failure");
}

// `inner` wrapped in `levels` levels: objects under "data" or, with `withTexts`, objects and
// JSON texts in turn (the outermost an object).
std::string wrapped(const std::string& inner, int levels, bool withTexts) {
    Json value = json::parse(inner);
    for (int level = 0; level < levels; ++level) {
        // Parity is counted from the outside, so the last step always adds an object: a JSON text
        // at the top would be refused by the reader before any search. Two levels with texts give
        // {"data":"{...}"}; nine give five objects and four texts.
        if (withTexts && (levels - 1 - level) % 2 == 1) value = Json(json::dump(value));
        else value = Json{{"data", value}};
    }
    return json::dump(value);
}

// Reads JSON bytes with Python's json.loads, as another program would, and gives back the
// value with the Python type name of each top-level member.
Json readWithPython(const std::string& bytes) {
    QProcess python;
    // The script is passed as an argument without a shell, so its quotes and line breaks need no
    // escaping.
    python.start("python3", {"-c", R"(import json, sys
value = json.loads(sys.stdin.buffer.read())
print(json.dumps({"value": value, "types": {k: type(v).__name__ for k, v in value.items()}}))
)"});
    EXPECT_TRUE(python.waitForStarted());
    python.write(QByteArray::fromStdString(bytes));
    // The script reads until end of input; without this close it would wait and the 30 second
    // limit would run out.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return json::parse(python.readAllStandardOutput().toStdString());
}

TEST(ServerDocument, ReadsThePropertyObjectAtTheTop) {
    const std::string body = documentModelBody("document-direct.json");
    // The id comes from this argument, not from the body.
    const ServerDocument document = ServerDocument::parse(body, "1700000000123");
    EXPECT_EQ(document.id(), "1700000000123");
    EXPECT_EQ(document.version(), 2);
    EXPECT_EQ(document.title(), "Quarterly report");
    EXPECT_EQ(document.author(), "Mac");
    EXPECT_EQ(document.createdTime(), 1'700'000'000);
    EXPECT_EQ(document.updatedTime(), 1'700'000'500);
    EXPECT_EQ(document.lastViewedTime(), 1'700'000'900);

    // Sorted by index; the element that is not an object is skipped.
    ASSERT_EQ(document.pages().size(), 2u);
    const ServerPage& first = document.pages()[0];
    const ServerPage& second = document.pages()[1];
    EXPECT_EQ(first.pageIndex, 0);
    EXPECT_EQ(first.referencedPaths(), (std::vector<std::string>{"content/content.pdf", "thumbnail/1.png"}));
    EXPECT_EQ(second.pageIndex, 1);
    EXPECT_TRUE(second.extraPage);
    EXPECT_TRUE(second.multiplyBlend());
    EXPECT_EQ(second.locationInContent, 1);
    // The order is content, thumbnail, handwriting; a path the page does not have leaves no empty
    // entry.
    EXPECT_EQ(second.referencedPaths(),
              (std::vector<std::string>{"content/content.pdf", "thumbnail/2.png", "handwrite/2.json"}));
    // The second page comes out lying on its side: width and height change places.
    EXPECT_EQ(second.outputSizePoints(), first.unrotatedSizePoints().transposed());

    // Only string values are kept; an empty one is no version.
    EXPECT_EQ(document.fileVersions(), (std::map<std::string, std::string>{{"content/content.pdf", "v-content"},
                                                                          {"handwrite/1.json", ""},
                                                                          {"thumbnail/1.png", "v-thumb"}}));
    EXPECT_EQ(document.fileVersion("content/content.pdf"), "v-content");
    // Three ways to have no version: an empty value, a path missing from the map and, below, a
    // path in other letter case.
    EXPECT_EQ(document.fileVersion("handwrite/1.json"), std::nullopt);
    EXPECT_EQ(document.fileVersion("handwrite/2.json"), std::nullopt);
    EXPECT_EQ(document.fileVersion("Content/content.pdf"), std::nullopt);

    // The property object unchanged, compact, "/" not escaped.
    EXPECT_EQ(json::parse(document.rawJSON()), json::parse(body));
    EXPECT_NE(document.rawJSON().find("\"content/content.pdf\""), std::string::npos);
    EXPECT_EQ(document.rawJSON().find("\\/"), std::string::npos);
    EXPECT_EQ(document.rawJSON().find('\n'), std::string::npos);

    EXPECT_EQ(document.summary(), (DocumentSummary{"1700000000123", 2, "Quarterly report", 1'700'000'000,
                                                   1'700'000'500, 1'700'000'900, 2}));
}

TEST(ServerDocument, ReadsThroughEnvelopesAndTakesTheirVersion) {
    const ServerDocument document =
        ServerDocument::parse(documentModelBody("document-property-text.json"), "1700000000123");
    EXPECT_EQ(document.version(), 5);
    EXPECT_EQ(document.title(), "Quarterly report");
    EXPECT_EQ(document.pages().size(), 2u);
    const Json raw = json::parse(document.rawJSON());
    // The version taken from the envelope is also written into the kept JSON, so rawJSON() and
    // version() agree once the envelope is gone.
    EXPECT_EQ(raw.at("documentVersion"), 5);
    EXPECT_FALSE(raw.contains("data"));
    EXPECT_EQ(document.summary().title, "Quarterly report");
}

TEST(ServerDocument, FindsThePropertyObject) {
    struct Case {
        std::string body;
        std::optional<std::string> title;  // nothing: "document property missing"
    };
    const std::string property = R"({"pages":[],"title":"found"})";
    // The order of the search decides when several objects qualify. "document" wins over "aaa"
    // although it comes later in the body, and "body" wins over an earlier "document". In the
    // "data" case the envelope is tried first, but its "pages" is an object, so the search goes on
    // to "aaa". JSON held as text is decoded under any key, and text that is no JSON or holds a
    // plain number is passed over without an error.
    const Case cases[] = {
        {property, "found"},
        {R"({"data":{"property":"{\"pages\":[],\"title\":\"found\"}"}})", "found"},
        {R"([[{"pages":[],"title":"found"}]])", "found"},
        {R"({"DATA":{"pages":[],"title":"found"}})", "found"},
        {R"({"other":"{\"pages\":[],\"title\":\"found\"}"})", "found"},
        // Envelope keys are searched before the other values, in their fixed order.
        {R"({"aaa":{"pages":[],"title":"other"},"document":{"pages":[],"title":"found"}})", "found"},
        {R"({"document":{"pages":[],"title":"later"},"body":{"pages":[],"title":"found"}})", "found"},
        {R"({"aaa":{"pages":[],"title":"found"},"data":{"pages":{}}})", "found"},
        // "pages" must be an array under exactly that key.
        {R"({"pages":{}})", std::nullopt},
        {R"({"Pages":[]})", std::nullopt},
        {R"({"pages":"[]"})", std::nullopt},
        {R"({"data":"not json"})", std::nullopt},
        {R"({"data":"5"})", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        // Nine levels below the top are searched, ten are not, whether envelopes or JSON texts.
        {wrapped(property, 9, false), "found"},
        {wrapped(property, 10, false), std::nullopt},
        {wrapped(property, 9, true), "found"},
        {wrapped(property, 10, true), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.title) {
            EXPECT_EQ(ServerDocument::parse(c.body, "1").title(), *c.title) << c.body;
        } else {
            EXPECT_EQ(documentParseFailure(c.body), APIError::invalidResponse("document property missing")) << c.body;
        }
    }
    // The first body holds a good property object as text, but at the top level text is not
    // decoded.
    for (const char* body : {R"("{\"pages\":[]}")", "5", "", "{"}) EXPECT_THROW(ServerDocument::parse(body, "1"), JsonError) << body;
}

TEST(ServerDocument, VersionRepair) {
    // The property object's own version wins when it can be read: "2" beats the envelope's 5. When
    // it is missing or unreadable, like "x", the envelope's is used, and the key matches in any
    // letter case. "5.0" is not a whole number in text, so it counts as no version and gives 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {R"({"documentVersion":5,"data":{"pages":[]}})", 5},
        {R"({"DocumentVersion":"6","data":{"pages":[],"documentVersion":"x"}})", 6},
        {R"({"documentVersion":5,"data":{"pages":[],"documentVersion":"2"}})", 2},
        {R"({"documentVersion":"5.0","data":{"pages":[]}})", 0},
        {R"([{"pages":[]}])", 0},
        {R"({"pages":[],"DocumentVersion":7})", 7},
    };
    for (const auto& [body, version] : cases) {
        const ServerDocument document = ServerDocument::parse(body, "1");
        EXPECT_EQ(document.version(), version) << body;
        const Json raw = json::parse(document.rawJSON());
        // Read through DocumentListing::integer and not compared directly, so the check asks for
        // the value and leaves its JSON form open.
        if (version != 0) EXPECT_EQ(DocumentListing::integer(&raw.at("documentVersion")), version) << body;
        else EXPECT_FALSE(raw.contains("documentVersion")) << body;
    }
}

TEST(ServerDocument, PagesAreSortedStablyByIndex) {
    // A missing index counts as 0 and "1" as 1, which puts two pages at index 1. The one without a
    // path came first in the body and must stay first. The element 7 is no page.
    const auto document = ServerDocument::parse(
        R"({"pages":[{"pageIndex":3,"contentPath":"a"},{"pageIndex":1},{"contentPath":"m"},{"pageIndex":"1","contentPath":"b"},7]})",
        "1");
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& page : document.pages()) order.emplace_back(page.pageIndex, page.contentPath);
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::string>>{{0, "m"}, {1, ""}, {1, "b"}, {3, "a"}}));
}

TEST(ServerDocument, RefusesUnsafePaths) {
    // The path with a NUL is built with its length, since a plain literal would end after "a".
    const std::string bad[] = {"content/../x", "/a", "a//b", "a\\b", "a/", std::string("a\0b", 3), "..", ".", "./a"};
    for (const std::string& path : bad) {
        const APIError expected = APIError::invalidResponse("unsafe path " + path);
        for (const char* field : {"contentPath", "handwriteRasterPath"}) {
            // The first page is fine and the second carries the bad path, so checking just the
            // first page would not pass.
            const Json body{{"pages", {{{"pageIndex", 0}, {"contentPath", "ok/a.pdf"}}, {{field, path}}}}};
            EXPECT_EQ(documentParseFailure(json::dump(body)), expected) << field << " " << path;
        }
        // The keys of "fileVersions" are paths too and follow the same rule.
        const Json versions{{"pages", Json::array()}, {"fileVersions", {{"ok/a.pdf", "v1"}, {path, "v"}}}};
        EXPECT_EQ(documentParseFailure(json::dump(versions)), expected) << path;
    }
    // An empty key is refused, whereas a page with an empty path simply has no such file.
    EXPECT_EQ(documentParseFailure(R"({"pages":[],"fileVersions":{"":"v"}})"), APIError::invalidResponse("unsafe path "));

    // Safe: dots inside names, spaces, other scripts; a bad key whose value is dropped is not a path.
    const auto document = ServerDocument::parse(
        R"({"pages":[{"contentPath":"a/b.c/d..e","handwritePath":"ä b/..c"}],"fileVersions":{"/etc/x":5,"...":"v"}})",
        "1");
    EXPECT_EQ(document.pages()[0].referencedPaths(), (std::vector<std::string>{"a/b.c/d..e", "ä b/..c"}));
    EXPECT_EQ(document.fileVersions(), (std::map<std::string, std::string>{{"...", "v"}}));
}

TEST(ServerPage, FieldsAndDefaults) {
    const ServerPage defaults(json::parse(R"({"pageIndex":2})"));
    // Comparing with a default-built page ties the defaults used for JSON to those of the type,
    // including fields not named below.
    ServerPage expected;
    expected.pageIndex = 2;
    EXPECT_EQ(defaults, expected);
    EXPECT_EQ(defaults.size, "210x297mm");
    EXPECT_EQ(defaults.handwriteBlendMode, "alpha");
    EXPECT_FALSE(defaults.multiplyBlend());
    EXPECT_TRUE(defaults.referencedPaths().empty());

    // Strings only from strings; numbers from numbers or digit strings; keys exactly.
    const ServerPage odd(json::parse(
        R"({"size":210,"contentPath":5,"handwriteBlendMode":null,"rotation":"90","locationInContent":2.9,"ContentPath":"x","extraPage":"true"})"));
    EXPECT_EQ(odd.size, "210x297mm");
    EXPECT_EQ(odd.contentPath, "");
    EXPECT_EQ(odd.handwriteBlendMode, "alpha");
    EXPECT_EQ(odd.rotation, 90);
    EXPECT_EQ(odd.locationInContent, 2);
    EXPECT_FALSE(odd.extraPage);

    // True and the number 1, also written 1.0, count as true; other numbers and text do not.
    const std::pair<const char*, bool> extra[] = {{"true", true}, {"1", true}, {"1.0", true}, {"false", false},
                                                  {"0", false},   {"2", false}, {"\"1\"", false}};
    for (const auto& [value, expectedExtra] : extra)
        EXPECT_EQ(ServerPage(json::parse(std::string(R"({"extraPage":)") + value + "}")).extraPage, expectedExtra)
            << value;

    // Letter case is ignored but spaces are not trimmed, so "multiply " is no match.
    for (const auto& [mode, multiply] : std::vector<std::pair<std::string, bool>>{
             {"multiply", true}, {"MULTIPLY", true}, {"MuLtIpLy", true}, {"alpha", false}, {"multiply ", false}, {"", false}}) {
        ServerPage page;
        page.handwriteBlendMode = mode;
        EXPECT_EQ(page.multiplyBlend(), multiply) << mode;
    }
}

TEST(ServerPage, Rotation) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // The angle is reduced to 0 to 359, so -270 becomes 90, and a result that is not a quarter
    // turn, such as 45, counts as 0. Width and height change places at 90 and 270 alone. The two
    // extremes guard against arithmetic before the reduction: adding 360 to the highest value
    // would overflow.
    const std::tuple<std::int64_t, std::int64_t, bool> cases[] = {
        {0, 0, false},     {90, 90, true},    {-270, 90, true},  {180, 180, false}, {-90, 270, true},
        {450, 90, true},   {45, 0, false},    {360, 0, false},   {-360, 0, false},  {270, 270, true},
        {lowest, 0, false}, {highest, 0, false},  // 352 and 7 modulo 360
    };
    for (const auto& [rotation, normalized, swapped] : cases) {
        ServerPage page;
        page.rotation = rotation;
        // The sides differ, so a missing or needless swap shows.
        page.size = "100x200mm";
        EXPECT_EQ(page.normalizedRotation(), normalized) << rotation;
        EXPECT_EQ(page.outputSizePoints(),
                  swapped ? page.unrotatedSizePoints().transposed() : page.unrotatedSizePoints())
            << rotation;
    }
}

TEST(ServerPage, SizeInPoints) {
    constexpr double a4Width = 595.2756;
    constexpr double a4Height = 841.8898;
    // Points are millimetres times 72 / 25.4, so 210 mm gives 595.2756. 5080 mm is exactly 14400
    // points and still accepted; 5081 mm is too large. 0.1 mm would be about 0.28 points and is
    // raised to 1. One bad side replaces both by the default: "5081x5mm" does not keep its 5.
    // "0x1p3x5" is split at each "x" into three pieces, so it is not read as a hexadecimal number.
    const std::tuple<const char*, double, double> cases[] = {
        {"210.0x297.0mm", a4Width, a4Height},
        {" 210 X 297 MM ", a4Width, a4Height},
        {"\t210\tx\t297\t", a4Width, a4Height},
        {"210xx297mm", a4Width, a4Height},  // empty pieces are dropped
        {"+105x+148.5mm", a4Width / 2, a4Height / 2},
        {"0.1x0.1mm", 1, 1},                // each side at least one point
        {"5080x5080mm", 14400, 14400},      // 200 inches
        {"100x200", 283.4646, 566.9291},    // the unit is optional
        // The default, 210 x 297 mm.
        {"inf x 5mm", a4Width, a4Height},
        {"1e308x1mm", a4Width, a4Height},
        {"5081x5mm", a4Width, a4Height},
        {"nan x 5mm", a4Width, a4Height},
        {"0x5mm", a4Width, a4Height},
        {"-5x5mm", a4Width, a4Height},
        {"8.5x11in", a4Width, a4Height},
        {"210,0x297,0mm", a4Width, a4Height},
        {"210x297x10mm", a4Width, a4Height},
        {"210mm", a4Width, a4Height},
        {"+-5x5mm", a4Width, a4Height},
        {"0x1p3x5", a4Width, a4Height},
        {"", a4Width, a4Height},
    };
    for (const auto& [size, width, height] : cases) {
        ServerPage page;
        page.size = size;
        const QSizeF points = page.unrotatedSizePoints();
        // The tolerance matches the expected values, which are rounded to four decimals.
        EXPECT_NEAR(points.width(), width, 1e-4) << size;
        EXPECT_NEAR(points.height(), height, 1e-4) << size;
    }
}

TEST(ServerDocument, RenamedAsAnotherProgramReadsIt) {
    const ServerDocument document =
        ServerDocument::parse(documentModelBody("document-property-text.json"), "1700000000123");
    // The time ends in 900 ms, so rounding would give 1'800'000'001 where cutting gives
    // 1'800'000'000.
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'900));
    const std::string bytes = document.renamed("  New title\n", now);

    const Json read = readWithPython(bytes);
    const Json& value = read.at("value");
    EXPECT_EQ(value.at("title"), "New title");
    EXPECT_EQ(value.at("updatedTime"), 1'800'000'000);
    // The type is checked apart from the value, because a float such as 1800000000.0 could compare
    // equal to the integer.
    EXPECT_EQ(read.at("types").at("updatedTime"), "int");
    // One more than the 5 taken from the envelope; the envelope itself is not written back.
    EXPECT_EQ(value.at("documentVersion"), 6);
    EXPECT_FALSE(value.contains("data"));
    EXPECT_FALSE(value.contains("property"));
    EXPECT_EQ(value.at("author"), "Mac");
    EXPECT_EQ(value.at("pages"), json::parse(document.rawJSON()).at("pages"));
    EXPECT_NE(bytes.find("\"content/content.pdf\""), std::string::npos);
    EXPECT_EQ(bytes.find("\\/"), std::string::npos);

    // The record itself is unchanged.
    EXPECT_EQ(document.title(), "Quarterly report");
    EXPECT_EQ(document.version(), 5);
}

TEST(ServerDocument, RenamedVersionAndTime) {
    const auto epoch = std::chrono::system_clock::time_point();
    // A missing, zero or negative version counts as none, so the next is 1 and not, say, -3 after
    // -4. A version held as text is raised as a number: "9" gives 10.
    const std::pair<const char*, std::int64_t> versions[] = {
        {R"({"pages":[]})", 1}, {R"({"pages":[],"documentVersion":-4})", 1}, {R"({"pages":[],"documentVersion":0})", 1},
        {R"({"pages":[],"documentVersion":"9"})", 10}};
    for (const auto& [body, next] : versions) {
        const Json renamed = json::parse(ServerDocument::parse(body, "1").renamed("t", epoch));
        EXPECT_EQ(renamed.at("documentVersion"), next) << body;
    }
    // Fractions of a second are cut toward zero, before 1970 too.
    const Json early = json::parse(ServerDocument::parse(R"({"pages":[]})", "1")
                                       .renamed("t", epoch - std::chrono::milliseconds(1500)));
    // -1.5 seconds gives -1; rounding down would give -2.
    EXPECT_EQ(early.at("updatedTime"), -1);

    // The largest version has no successor.
    try {
        // Adding one to the highest 64-bit value would overflow, so renaming fails instead of
        // writing a wrapped version.
        ServerDocument::parse(R"({"pages":[],"documentVersion":9223372036854775807})", "1").renamed("t", epoch);
        FAIL() << "no failure";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::invalidResponse("document version"));
    }
}

}  // namespace
