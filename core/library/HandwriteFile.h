#pragma once

// The stroke file the annotating app writes for a page: decoded leniently, key by key, because
// other clients write it. Plain C++ without Qt, so the fuzz build takes it as it is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

struct HandwriteFile {
    struct Point {
        double x = 0;  // to the right
        double y = 0;  // downwards, from the page's top-left corner

        bool operator==(const Point&) const = default;
    };

    struct Stroke {
        std::uint32_t argb = 0;  // alpha in the top byte, then red, green, blue
        double radius = 1.0;     // half the pen's width, in the coordinates' units
        std::vector<Point> points;

        bool operator==(const Stroke&) const = default;
    };

    std::string coordinateSystem;
    std::optional<double> sourceCanvasWidth;
    std::optional<double> sourceCanvasHeight;
    std::vector<Stroke> strokes;  // in drawing order

    bool operator==(const HandwriteFile&) const = default;

    // Larger files are no stroke file: a page's handwriting is far smaller.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

    // Throws JsonError when the bytes are not a JSON object (or nest too deeply), when "strokes"
    // is missing or not an array of objects, or when a stroke's "argb" cannot be read. Every
    // other unreadable value takes its default.
    static HandwriteFile decode(std::string_view bytes);

    // The file decoded, or nothing when no path is given, the file cannot be read (or is larger
    // than maxFileBytes) or its content is rejected. Reports nothing.
    static std::optional<HandwriteFile> load(const std::optional<std::filesystem::path>& path);
    // The same for a file open as `fd` (read from its start; `name` for messages); -1 is none.
    static std::optional<HandwriteFile> load(int fd, const std::string& name);

    // True when a stroke has at least one point: only then is anything drawn.
    bool hasStrokes() const;

    // Page points per unit of the file's coordinates on a page of W x H points (unrotated), and
    // the factor applied to a stroke's radius.
    struct Scale {
        double x = 1;
        double y = 1;
        double radius = 1;
    };
    Scale scale(double pageWidth, double pageHeight) const;

    // Where a point lands on the output page, in PDF space (origin bottom-left, y upwards): scaled
    // to the unrotated page, turned by `rotation` (degrees; only 90, 180 and 270 after bringing
    // it into 0..359 turn the page), flipped, and clamped to at most two output widths or heights
    // beyond any edge. Always finite: a coordinate that is not a number (infinity over infinity)
    // counts as below the range.
    Point outputPoint(const Point& point, double pageWidth, double pageHeight, std::int64_t rotation) const;

    // The pen width on the output page in points: twice the scaled radius, at least 0.1 and at
    // most ten times the output's longer side (wider than that already covers every point the
    // clamp allows). Nothing when the scaled radius is not a number, so the stroke is skipped.
    std::optional<double> lineWidth(const Stroke& stroke, double pageWidth, double pageHeight) const;
};

}  // namespace pavlune
