// The page column's arithmetic: page and pixel widths, page heights from whatever size the
// service sends, and which pages a scroll offset shows, out to ten thousand pages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "documents/ServerPage.h"
#include "viewer/ViewerLayout.h"

using pavlune::ServerPage;
using pavlune::ViewerLayout;

namespace {

// Goes through ServerPage, so the sizes are parsed and turned as the service's own are.
QSizeF sizeOf(const std::string& text, std::int64_t rotation = 0) {
    ServerPage page;
    page.size = text;
    page.rotation = rotation;
    return page.outputSizePoints();
}

const QSizeF a4 = sizeOf("210x297mm");

}  // namespace

TEST(ViewerLayout, PageAndPixelWidths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double columnWidth;
        double scale;
        double pageWidth;
        std::int64_t pixelWidth;
    };
    // The page takes the column less 24 points on each side, held between 200 and 820: 600 gives
    // 552, 240 gives 192 and so 200, 900 gives 852 and so 820. Pixels are that width times the
    // scale, where a scale below 1 or not finite counts as 1: 553 * 1.25 = 691.25 gives 691. A
    // column that is not a number falls to the lower bound, an infinite one to the upper.
    const std::vector<Case> cases = {
        {240, 1, 200, 200},     {600, 1, 552, 552},     {900, 1, 820, 820},  {248, 1, 200, 200},
        {868, 1, 820, 820},     {900, 2, 820, 1640},    {900, 0.5, 820, 820}, {601, 1.25, 553, 691},
        {0, 1, 200, 200},       {-50, 3, 200, 600},     {nan, 1, 200, 200},   {inf, 1, 820, 820},
        {900, nan, 820, 820},   {900, inf, 820, 820},   {900, 0, 820, 820},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << c.columnWidth << " scale " << c.scale);
        const ViewerLayout layout(c.columnWidth, c.scale, {a4});
        EXPECT_DOUBLE_EQ(layout.pageWidth(), c.pageWidth);
        EXPECT_EQ(layout.pixelWidth(), c.pixelWidth);
        // Centred in the column, never narrower than the page and its padding.
        const QRectF frame = layout.pageRect(0);
        EXPECT_DOUBLE_EQ(frame.width(), c.pageWidth);
        // In a 240 point column the 200 point page and its padding need at least 248, so the
        // content may be wider than the column.
        EXPECT_DOUBLE_EQ(frame.left() * 2 + frame.width(), layout.contentWidth());
        EXPECT_GE(frame.left(), ViewerLayout::padding);
    }
}

TEST(ViewerLayout, PageHeights) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        QSizeF output;
        double width;
        double height;
    };
    // Height is the page width times output height over output width, held between 1 point and 20
    // page widths: 300 * 1000 / 500 = 600, while 1x5000mm at 820 stops at 20 * 820 = 16400. An
    // infinite height is the exception, giving 1 and not the upper bound.
    const std::vector<Case> cases = {
        {"500x1000 at 300", {500, 1000}, 300, 600},
        {"an output width below 1 divides by 1", {0.5, 10}, 300, 3000},
        {"width 0.5, short", {0.5, 2}, 300, 600},
        {"a quarter turn exchanges the sides", sizeOf("210x297mm", 90), 297, 210},
        {"1x5000mm is held to 20 widths", sizeOf("1x5000mm"), 820, 16400},
        {"flat pages are at least 1 pt", {100000, 1}, 200, 1},
        {"zero height", {500, 0}, 300, 1},
        {"not a number", {nan, nan}, 300, 1},
        {"infinite height counts 1", {500, inf}, 300, 1},
        {"infinite width", {inf, 500}, 300, 1},
        {"negative", {-10, -10}, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ViewerLayout::pageHeightFor(c.output, c.width), c.height);
    }
    // Of a size the service may send (sides up to 5,080 mm are read), millions of points unclamped.
    EXPECT_GT(sizeOf("1x5000mm").height() / sizeOf("1x5000mm").width() * 820, 1e6);
}

TEST(ViewerLayout, PagesFollowEachOtherWithTheirPadding) {
    // At 820 points wide the three pages are 1640, 410 and 820 high. They start at 24, 1684 and
    // 2114, and the column ends at 2958.
    const ViewerLayout layout(900, 1, {{500, 1000}, {1000, 500}, {500, 500}});
    EXPECT_EQ(layout.pageRect(0), QRectF(40, 24, 820, 1640));
    EXPECT_EQ(layout.pageRect(1), QRectF(40, 24 + 1640 + 20, 820, 410));
    EXPECT_EQ(layout.pageRect(2), QRectF(40, 24 + 1640 + 20 + 410 + 20, 820, 820));
    EXPECT_DOUBLE_EQ(layout.extent(), 24 + 1640 + 20 + 410 + 20 + 820 + 24);
    // Positions outside the document give an empty rectangle, not an error.
    EXPECT_EQ(layout.pageRect(3), QRectF());
    EXPECT_EQ(layout.pageRect(-1), QRectF());
    // With no pages the top and bottom padding remain, 24 + 24.
    EXPECT_DOUBLE_EQ(ViewerLayout(900, 1, {}).extent(), 48);

    struct Case {
        double offset;
        double height;
        ViewerLayout::Range range;
    };
    // Ranges are half-open, first page to one past the last. Page 0 covers 24 to 1664 and page 1
    // starts at 1684, so 1666 + 16 ends at 1682 inside the gap, while 1666 + 30 ends at 1696 and
    // reaches page 1. A viewport of no height shows nothing, even over a page.
    const std::vector<Case> cases = {
        {0, 10, {}},                   // the top padding only
        {0, 25, {0, 1}},
        {1666, 16, {}},                // between the first two pages
        {1666, 30, {1, 2}},
        {1000, 1000, {0, 2}},
        {0, 1e9, {0, 3}},
        {layout.extent() - 24, 24, {}},  // the bottom padding only
        {-500, 600, {0, 1}},
        {5000, 100, {}},
        {100, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.height);
        EXPECT_EQ(layout.visible(c.offset, c.height), c.range);
    }
}

TEST(ViewerLayout, TenThousandPagesReachTheLast) {
    std::vector<QSizeF> sizes(10'000, a4);
    sizes[5000] = sizeOf("1x5000mm");
    const ViewerLayout layout(900, 2, sizes);
    const double viewport = 600;
    const ViewerLayout::Range end = layout.visible(layout.extent() - viewport, viewport);
    // One past the last index, as the range is half-open.
    EXPECT_EQ(end.last, 10'000);
    EXPECT_TRUE(end.contains(9999));
    EXPECT_DOUBLE_EQ(layout.pageRect(9999).bottom(), layout.extent() - ViewerLayout::padding);
    EXPECT_DOUBLE_EQ(layout.pageRect(5000).height(), 16400);
    // Far past an int's worth of points in height only when clamping failed.
    EXPECT_LT(layout.extent(), 12e6 + 16400);
    // Both ends and the neighbours of the tall page, where a wrong running offset would show. A
    // one point slice at the very top of a page must already count as showing it.
    for (int i : {0, 1, 4999, 5000, 5001, 9998, 9999}) {
        const QRectF frame = layout.pageRect(i);
        EXPECT_TRUE(layout.visible(frame.top(), 1).contains(i)) << i;
        EXPECT_TRUE(layout.visible(frame.center().y(), 1).contains(i)) << i;
    }
}
