#pragma once

namespace pavlune {

// The columns of the document grids for a width A (inside the grid's margins): as many columns
// as fit at 180 to 220 wide with 20 between them, n = max(1, floor((A + 20) / 200)), each
// clamp((A - 20 (n - 1)) / n, 180, 220) wide, the block centred (no offset below zero).
struct DocumentGridColumns {
    static constexpr double minimumWidth = 180;
    static constexpr double maximumWidth = 220;
    static constexpr double spacing = 20;

    int count = 1;
    double width = minimumWidth;
    // From the left of A to the first column.
    double offset = 0;

    // The left edge of column `column`.
    double left(int column) const { return offset + column * (width + spacing); }
};

DocumentGridColumns documentGridColumns(double available);

}  // namespace pavlune
