#pragma once

#include <cstdint>
#include <vector>

#include <QRectF>
#include <QSizeF>

namespace pavlune {

// Where the page viewer's column puts its pages, in points from the top of the column: the page
// width for the column's width, the pixel width renders are asked at, and each page's frame.
// Everything is double: page sizes come from the service and may be absurd ("1x14000mm"), so
// each height is held to at most `maxAspect` page widths and the column is never an int.
class ViewerLayout {
public:
    static constexpr double padding = 24;
    static constexpr double spacing = 20;
    static constexpr double minPageWidth = 200;
    static constexpr double defaultMaxPageWidth = 820;
    static constexpr double maxAspect = 20;

    // min(max(W − 48, 200), maxPageWidth); a W that is not a number counts as 0.
    static double pageWidthFor(double columnWidth, double maxPageWidth = defaultMaxPageWidth);
    // ⌊max(scale, 1) × w⌋; a scale that is not finite counts as 1.
    static std::int64_t pixelWidthFor(double pageWidth, double scale);
    // o.h × w / max(o.w, 1), within [1, maxAspect × w]; a result that is not finite counts 1.
    static double pageHeightFor(QSizeF outputSize, double pageWidth);

    // Visible pages [first, last).
    struct Range {
        int first = 0;
        int last = 0;
        bool empty() const { return last <= first; }
        bool contains(int i) const { return i >= first && i < last; }
        bool operator==(const Range&) const = default;
    };

    ViewerLayout() = default;
    ViewerLayout(double columnWidth, double scale, const std::vector<QSizeF>& outputSizes,
                 double maxPageWidth = defaultMaxPageWidth);

    double pageWidth() const { return pageWidth_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    int count() const { return static_cast<int>(tops_.size()); }
    // The column's whole height and width (never narrower than a page and its padding).
    double extent() const { return extent_; }
    double contentWidth() const { return contentWidth_; }
    QRectF pageRect(int index) const;
    // The pages that meet [offset, offset + height).
    Range visible(double offset, double height) const;

private:
    double pageWidth_ = minPageWidth;
    std::int64_t pixelWidth_ = static_cast<std::int64_t>(minPageWidth);
    double contentWidth_ = minPageWidth + 2 * padding;
    double extent_ = 2 * padding;
    std::vector<double> tops_;
    std::vector<double> heights_;
};

}  // namespace pavlune
