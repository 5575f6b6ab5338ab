#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "Json.h"
#include "library/HandwriteFile.h"

using namespace pavlune;

namespace {

using Point = HandwriteFile::Point;
using Stroke = HandwriteFile::Stroke;

HandwriteFile file(std::vector<Stroke> strokes, std::string system = {}, std::optional<double> width = {},
                   std::optional<double> height = {}) {
    HandwriteFile f;
    f.coordinateSystem = std::move(system);
    f.sourceCanvasWidth = width;
    f.sourceCanvasHeight = height;
    f.strokes = std::move(strokes);
    return f;
}

std::optional<HandwriteFile> decoded(const std::string& text) {
    try {
        return HandwriteFile::decode(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

struct DecodeCase {
    const char* name;
    std::string json;
    std::optional<HandwriteFile> expected;  // nothing: the file is rejected
};

constexpr std::uint32_t opaqueBlack = 0xFF000000u;

TEST(HandwriteFile, DecodesByTheFormatTable) {
    const Stroke blackDot{opaqueBlack, 1.0, {}};
    const std::vector<DecodeCase> cases{
        {"only an empty strokes array", R"({"strokes":[]})", file({})},
        {"no strokes key", R"({"coordinateSystem":"normalized-page"})", std::nullopt},
        {"strokes not an array", R"({"strokes":{}})", std::nullopt},
        {"a stroke that is not an object", R"({"strokes":[1]})", std::nullopt},
        {"argb negative, nothing else", R"({"strokes":[{"argb":-16777216}]})", file({blackDot})},
        {"argb as unsigned", R"({"strokes":[{"argb":4278190080}]})", file({blackDot})},
        {"argb one above 32 bits", R"({"strokes":[{"argb":4294967296}]})", file({{0, 1.0, {}}})},
        {"argb -1", R"({"strokes":[{"argb":-1}]})", file({{0xFFFFFFFFu, 1.0, {}}})},
        {"argb smallest signed 64-bit", R"({"strokes":[{"argb":-9223372036854775808}]})", file({{0, 1.0, {}}})},
        {"argb above signed 64-bit", R"({"strokes":[{"argb":9223372036854775808}]})", std::nullopt},
        {"argb fraction", R"({"strokes":[{"argb":1.5}]})", std::nullopt},
        {"argb whole number written as a fraction", R"({"strokes":[{"argb":1.0}]})", std::nullopt},
        {"argb with exponent", R"({"strokes":[{"argb":1e3}]})", std::nullopt},
        {"argb string", R"({"strokes":[{"argb":"4278190080"}]})", std::nullopt},
        {"argb null", R"({"strokes":[{"argb":null}]})", std::nullopt},
        {"argb Boolean", R"({"strokes":[{"argb":true}]})", std::nullopt},
        {"argb missing", R"({"strokes":[{"radius":2}]})", std::nullopt},
        {"second point without y empties only its stroke",
         R"({"strokes":[{"argb":1,"points":[{"x":1,"y":2},{"x":3}]},{"argb":2,"points":[{"x":4,"y":5}]}]})",
         file({{1, 1.0, {}}, {2, 1.0, {{4, 5}}}})},
        {"point that is not an object", R"({"strokes":[{"argb":1,"points":[{"x":1,"y":2},7]}]})", file({{1, 1.0, {}}})},
        {"points not an array", R"({"strokes":[{"argb":1,"points":"x"}]})", file({{1, 1.0, {}}})},
        {"coordinate as a string", R"({"strokes":[{"argb":1,"points":[{"x":"1","y":2}]}]})", file({{1, 1.0, {}}})},
        {"integer and fractional coordinates",
         R"({"strokes":[{"argb":1,"radius":3,"points":[{"x":1,"y":2.5},{"x":-0.25,"y":1e2}]}]})",
         file({{1, 3.0, {{1, 2.5}, {-0.25, 100}}}})},
        {"radius as a string", R"({"strokes":[{"argb":1,"radius":"2"}]})", file({{1, 1.0, {}}})},
        {"radius null", R"({"strokes":[{"argb":1,"radius":null}]})", file({{1, 1.0, {}}})},
        {"coordinate system a number", R"({"coordinateSystem":5,"strokes":[]})", file({})},
        {"coordinate system kept as written", R"({"coordinateSystem":"NORMALIZED-PAGE","strokes":[]})",
         file({}, "NORMALIZED-PAGE")},
        {"canvas of width 0", R"({"sourceCanvasWidth":0,"sourceCanvasHeight":1000,"strokes":[]})",
         file({}, "", 0.0, 1000.0)},
        {"canvas size as a string", R"({"sourceCanvasWidth":"100","sourceCanvasHeight":50.5,"strokes":[]})",
         file({}, "", std::nullopt, 50.5)},
        {"extra keys", R"({"version":3,"strokes":[{"argb":1,"pressure":[1,2],"points":[{"x":1,"y":1,"t":9}]}]})",
         file({{1, 1.0, {{1, 1}}}})},
        {"top-level array", R"([{"strokes":[]}])", std::nullopt},
        {"empty file", "", std::nullopt},
        {"not JSON", "strokes", std::nullopt},
        {"keys in another case", R"({"Strokes":[]})", std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decoded(c.json), c.expected) << c.name;
    }
}

TEST(HandwriteFile, HasStrokesOnlyWithAPoint) {
    EXPECT_FALSE(file({}).hasStrokes());
    EXPECT_FALSE(file({{opaqueBlack, 1.0, {}}}).hasStrokes());
    EXPECT_TRUE(file({{opaqueBlack, 1.0, {}}, {0, 1.0, {{0, 0}}}}).hasStrokes());
}

class HandwriteFileLoad : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(HandwriteFileLoad, ReadsOnlyWhatDecodes) {
    EXPECT_EQ(HandwriteFile::load(std::nullopt), std::nullopt);
    EXPECT_EQ(HandwriteFile::load(write("missing", "") / "x"), std::nullopt);
    EXPECT_EQ(HandwriteFile::load(std::filesystem::path(dir.path().toStdString())), std::nullopt);  // a folder
    EXPECT_EQ(HandwriteFile::load(write("bad.json", R"({"strokes":[{"argb":1.5}]})")), std::nullopt);
    const auto good = HandwriteFile::load(write("good.json", R"({"strokes":[{"argb":-16777216}]})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->strokes.at(0).argb, opaqueBlack);
}

TEST_F(HandwriteFileLoad, RefusesFilesPastTheSizeAndDepthLimits) {
    // Valid JSON exactly at the cap, then one byte past it: spaces after the object.
    const std::string object = R"({"strokes":[]})";
    const auto atCap = write("cap.json", object + std::string(HandwriteFile::maxFileBytes - object.size(), ' '));
    EXPECT_TRUE(HandwriteFile::load(atCap));
    std::ofstream(atCap, std::ios::binary | std::ios::app) << ' ';
    EXPECT_EQ(HandwriteFile::load(atCap), std::nullopt);

    const auto nested = [](int depth) {
        return R"({"strokes":[],"extra":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    EXPECT_TRUE(HandwriteFile::load(write("shallow.json", nested(static_cast<int>(json::defaultMaxDepth) - 1))));
    EXPECT_EQ(HandwriteFile::load(write("deep.json", nested(100000))), std::nullopt);
}

// A4 in points.
constexpr double a4W = 595.2755905511812;
constexpr double a4H = 841.8897637795276;

TEST(HandwriteFile, ScalesByTheCoordinateTable) {
    struct Case {
        const char* name;
        HandwriteFile file;
        double x, y, radius;
    };
    const std::vector<Case> cases{
        {"normalized page", file({}, "normalized-page"), a4W, a4H, a4W},
        {"normalized page in capitals", file({}, "Normalized-PAGE"), a4W, a4H, a4W},
        {"normalized width", file({}, "normalized-width"), a4W, a4W, a4W},
        {"source canvas", file({}, "", 1000.0, 2000.0), a4W / 1000, a4H / 2000, a4H / 2000},
        {"source canvas ignored for normalized page", file({}, "normalized-page", 10.0, 10.0), a4W, a4H, a4W},
        {"canvas of width 0: page points", file({}, "", 0.0, 1000.0), 1, 1, 1},
        {"one canvas side only: page points", file({}, "other", 100.0), 1, 1, 1},
        {"nothing: page points", file({}), 1, 1, 1},
    };
    for (const Case& c : cases) {
        const auto s = c.file.scale(a4W, a4H);
        EXPECT_DOUBLE_EQ(s.x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(s.y, c.y) << c.name;
        EXPECT_DOUBLE_EQ(s.radius, c.radius) << c.name;
    }
}

TEST(HandwriteFile, MapsPointsOntoTheTurnedFlippedPage) {
    const HandwriteFile page = file({}, "normalized-page");
    struct Case {
        Point in;
        std::int64_t rotation;
        Point out;
    };
    // Output sizes: a4W x a4H unturned, a4H x a4W turned by a quarter.
    const std::vector<Case> cases{
        {{0, 0}, 0, {0, a4H}},          // top-left stays top-left (y up)
        {{0, 0}, 90, {a4H, a4W}},       // top-right
        {{0, 0}, 450, {a4H, a4W}},      // as 90
        {{0, 0}, 180, {a4W, 0}},        // bottom-right
        {{0, 0}, 270, {0, 0}},          // bottom-left
        {{0, 0}, -90, {0, 0}},          // as 270
        {{0, 0}, 45, {0, a4H}},         // unturned
        {{0, 0}, 360, {0, a4H}},
        {{1, 1}, 0, {a4W, 0}},
        {{0.25, 0.5}, 90, {a4H / 2, a4W - a4W / 4}},
        {{10, 0.5}, 0, {3 * a4W, a4H / 2}},     // clamped to two widths beyond the right edge
        {{-10, 0.5}, 0, {-2 * a4W, a4H / 2}},   // and to the left
        {{0.5, 1e308}, 0, {a4W / 2, -2 * a4H}},
        {{std::numeric_limits<double>::infinity(), 0}, 90, {a4H, -2 * a4W}},  // x runs down the turned page
    };
    for (const Case& c : cases) {
        const Point p = page.outputPoint(c.in, a4W, a4H, c.rotation);
        EXPECT_NEAR(p.x, c.out.x, 1e-9) << c.in.x << "," << c.in.y << " at " << c.rotation;
        EXPECT_NEAR(p.y, c.out.y, 1e-9) << c.in.x << "," << c.in.y << " at " << c.rotation;
    }

    // A canvas so small that the scale overflows to infinity makes 0 times infinity: still a
    // finite point, at the low end of the range.
    const HandwriteFile tiny = file({}, "", 1e-320, 1e-320);
    const Point p = tiny.outputPoint({0, 1}, a4W, a4H, 0);
    EXPECT_EQ(p.x, -2 * a4W);
    EXPECT_EQ(p.y, -2 * a4H);
}

TEST(HandwriteFile, PenWidthIsFiniteAndBounded) {
    const HandwriteFile page = file({}, "normalized-page");
    const auto width = [&](double radius, const HandwriteFile& f) { return f.lineWidth({0, radius, {}}, a4W, a4H); };
    EXPECT_DOUBLE_EQ(*width(0.01, page), 2 * 0.01 * a4W);
    EXPECT_DOUBLE_EQ(*width(0, page), 0.1);
    EXPECT_DOUBLE_EQ(*width(-3, page), 0.1);
    EXPECT_DOUBLE_EQ(*width(1e308, page), 10 * a4H);
    // A tiny canvas makes the factor infinite; with radius 0 the product is not a number.
    const HandwriteFile tiny = file({}, "", 1e-320, 1e-320);
    EXPECT_DOUBLE_EQ(*width(1, tiny), 10 * a4H);
    EXPECT_EQ(width(0, tiny), std::nullopt);
}

}  // namespace
