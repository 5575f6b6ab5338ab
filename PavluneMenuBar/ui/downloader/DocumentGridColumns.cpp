/*
 * Splits a width into equal columns in order: the count, then the clamped column width, then the
 * offset that centres them.
 */
#include "ui/downloader/DocumentGridColumns.h"

#include <algorithm>
#include <cmath>

namespace pavlune {

DocumentGridColumns documentGridColumns(double available) {
    using C = DocumentGridColumns;
    DocumentGridColumns columns;
    const double a = std::max(0.0, available);
    // A width of 650 gives floor(670 / 200) = 3 columns, each (650 - 40) / 3 = 203.3 wide, with
    // offset 0.
    columns.count = std::max(1, static_cast<int>(std::floor((a + C::spacing) / (C::minimumWidth + C::spacing))));
    columns.width = std::clamp((a - C::spacing * (columns.count - 1)) / columns.count, C::minimumWidth, C::maximumWidth);
    const double used = columns.count * columns.width + C::spacing * (columns.count - 1);
    columns.offset = std::max(0.0, (a - used) / 2);
    return columns;
}

}  // namespace pavlune
