// Fuzz target for the stroke-file reader.
//
// The reader may refuse an input only with JsonError. What it accepts must hold together:
//  - `hasStrokes` says whether some stroke has a point;
//  - every point, on pages from the smallest to the largest size and at each of the four
//    rotations (and an odd one), lands on a finite point within two output widths or heights of
//    the output page;
//  - every pen width is finite, at least 0.1 and at most ten times the longer side, or absent.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Json.h"
#include "library/HandwriteFile.h"

using namespace pavlune;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct PageSize {
    double width;
    double height;
};

// One point, A4, the largest side a page size may give, and a flat strip.
constexpr PageSize pageSizes[] = {{1, 1}, {595.2755905511812, 841.8897637795276}, {14400, 14400}, {14400, 1}};
constexpr std::int64_t rotations[] = {0, 90, 180, 270, -90, 45};

void mapped(const HandwriteFile& file) {
    for (const PageSize& size : pageSizes) {
        for (const auto& stroke : file.strokes) {
            if (const auto width = file.lineWidth(stroke, size.width, size.height)) {
                check(std::isfinite(*width) && *width >= 0.1);
                check(*width <= 10 * std::max(size.width, size.height));
            }
            for (const std::int64_t rotation : rotations) {
                const bool turned = rotation == 90 || rotation == 270 || rotation == -90;
                const double ow = turned ? size.height : size.width;
                const double oh = turned ? size.width : size.height;
                for (const auto& point : stroke.points) {
                    const auto p = file.outputPoint(point, size.width, size.height, rotation);
                    check(std::isfinite(p.x) && std::isfinite(p.y));
                    check(p.x >= -2 * ow && p.x <= 3 * ow);
                    check(p.y >= -2 * oh && p.y <= 3 * oh);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HandwriteFile file;
    try {
        file = HandwriteFile::decode(text);
    } catch (const JsonError&) {
        return 0;
    }
    const bool anyPoint =
        std::any_of(file.strokes.begin(), file.strokes.end(), [](const auto& s) { return !s.points.empty(); });
    check(file.hasStrokes() == anyPoint);
    mapped(file);
    return 0;
}
