/*
 * Computes the page column's geometry once, in the constructor, which stacks the pages downwards
 * and stores their tops and heights. Page rectangles and visible ranges are then read from those
 * arrays. The static functions hold odd input to usable numbers, so the tops rise in order, which
 * the binary searches in visible() rely on.
 */
#include "viewer/ViewerLayout.h"

#include <algorithm>
#include <cmath>

namespace pavlune {

double ViewerLayout::pageWidthFor(double columnWidth, double maxPageWidth) {
    if (std::isnan(columnWidth)) columnWidth = 0;
    // Written as a negation so that NaN is caught too; it also keeps the cap from falling below
    // the minimum.
    if (!(maxPageWidth >= minPageWidth)) maxPageWidth = minPageWidth;
    // A column of 600 gives 552, one of 1000 gives 952 capped to 820 by default, and one of 100
    // gives 52 raised to 200.
    return std::min(std::max(columnWidth - 2 * padding, minPageWidth), maxPageWidth);
}

std::int64_t ViewerLayout::pixelWidthFor(double pageWidth, double scale) {
    if (!std::isfinite(scale)) scale = 1;
    // Far past any bitmap the library will draw, yet a defined conversion.
    const double pixels = std::min(std::floor(std::max(scale, 1.0) * pageWidth), 1e12);
    // A NaN width fails this comparison and gives 0, so it never reaches the integer conversion.
    return pixels > 0 ? static_cast<std::int64_t>(pixels) : 0;
}

double ViewerLayout::pageHeightFor(QSizeF outputSize, double pageWidth) {
    const double height = outputSize.height() * pageWidth / std::max(outputSize.width(), 1.0);
    if (!std::isfinite(height)) return 1;
    // At width 820 a 1 by 14000 page would be 11,480,000 high and is held to 16,400. The inner max
    // keeps the upper bound from dropping below the lower, which std::clamp does not allow.
    return std::clamp(height, 1.0, std::max(maxAspect * pageWidth, 1.0));
}

ViewerLayout::ViewerLayout(double columnWidth, double scale, const std::vector<QSizeF>& outputSizes,
                           double maxPageWidth)
    : pageWidth_(pageWidthFor(columnWidth, maxPageWidth)), pixelWidth_(pixelWidthFor(pageWidth_, scale)) {
    contentWidth_ = std::max(std::isnan(columnWidth) ? 0.0 : columnWidth, pageWidth_ + 2 * padding);
    tops_.reserve(outputSizes.size());
    heights_.reserve(outputSizes.size());
    double y = padding;
    for (const QSizeF& size : outputSizes) {
        // Spacing goes only between pages: two pages 100 high get tops 24 and 144, and an extent
        // of 268.
        if (!tops_.empty()) y += spacing;
        const double height = pageHeightFor(size, pageWidth_);
        tops_.push_back(y);
        heights_.push_back(height);
        y += height;
    }
    extent_ = y + padding;
}

QRectF ViewerLayout::pageRect(int index) const {
    if (index < 0 || index >= count()) return {};
    const auto i = static_cast<std::size_t>(index);
    return {(contentWidth_ - pageWidth_) / 2, tops_[i], pageWidth_, heights_[i]};
}

ViewerLayout::Range ViewerLayout::visible(double offset, double height) const {
    if (tops_.empty() || !(height > 0) || std::isnan(offset)) return {};
    const double bottom = offset + height;
    // The first page whose bottom is below the offset, and the first whose top is at or past the
    // bottom; tops and bottoms both rise with the index.
    std::size_t first = 0;
    std::size_t lo = 0, hi = tops_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (tops_[mid] + heights_[mid] <= offset) lo = mid + 1;
        else hi = mid;
    }
    first = lo;
    const auto last = static_cast<std::size_t>(std::lower_bound(tops_.begin(), tops_.end(), bottom) - tops_.begin());
    // A view lying wholly in the gap between two pages meets neither. With tops 24 and 144 and
    // heights of 100, offset 125 and height 10 give first 1 and last 1.
    if (last <= first) return {};
    return {static_cast<int>(first), static_cast<int>(last)};
}

}  // namespace pavlune
