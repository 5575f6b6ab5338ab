#include "library/HandwriteFile.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "UniqueFd.h"

namespace pavlune {

namespace {

std::optional<double> number(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// An unsigned 32-bit value, or else the low 32 bits of a signed 64-bit one; only JSON integers
// (1.0 is refused like 1.5).
std::optional<std::uint32_t> argbValue(const Json& value) {
    constexpr auto max32 = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= max32) return static_cast<std::uint32_t>(v);
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::uint32_t>(v & max32);
        return std::nullopt;
    }
    if (value.is_number_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()) & max32);
    return std::nullopt;
}

// Any failure of a point empties its stroke's list.
std::vector<HandwriteFile::Point> points(const Json& stroke) {
    const auto it = stroke.find("points");
    if (it == stroke.end() || !it->is_array()) return {};
    std::vector<HandwriteFile::Point> result;
    result.reserve(it->size());
    for (const Json& each : *it) {
        if (!each.is_object()) return {};
        const auto x = number(each, "x");
        const auto y = number(each, "y");
        if (!x || !y) return {};
        result.push_back({*x, *y});
    }
    return result;
}

HandwriteFile::Stroke stroke(const Json& object) {
    if (!object.is_object()) throw JsonError("stroke is not an object");
    const auto argb = object.find("argb");
    if (argb == object.end()) throw JsonError("stroke without argb");
    const auto colour = argbValue(*argb);
    if (!colour) throw JsonError("stroke argb is not a 32-bit integer");
    HandwriteFile::Stroke result;
    result.argb = *colour;
    result.radius = number(object, "radius").value_or(1.0);
    result.points = points(object);
    return result;
}

std::string lowercasedASCII(std::string text) {
    // Only ASCII letters can lower to the ASCII names compared against.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::int64_t turned(std::int64_t rotation) {
    std::int64_t r = rotation % 360;
    if (r < 0) r += 360;
    return (r == 90 || r == 180 || r == 270) ? r : 0;
}

// NaN fails every comparison and so lands on `low`.
double clamped(double value, double low, double high) {
    if (!(value >= low)) return low;
    return std::min(value, high);
}

}  // namespace

HandwriteFile HandwriteFile::decode(std::string_view bytes) {
    const Json root = json::parse(bytes, json::TopLevel::object);
    const auto strokesIt = root.find("strokes");
    if (strokesIt == root.end() || !strokesIt->is_array()) throw JsonError("strokes missing");

    HandwriteFile file;
    if (const auto it = root.find("coordinateSystem"); it != root.end() && it->is_string())
        file.coordinateSystem = it->get<std::string>();
    file.sourceCanvasWidth = number(root, "sourceCanvasWidth");
    file.sourceCanvasHeight = number(root, "sourceCanvasHeight");
    file.strokes.reserve(strokesIt->size());
    for (const Json& each : *strokesIt) file.strokes.push_back(stroke(each));
    return file;
}

std::optional<HandwriteFile> HandwriteFile::load(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    const UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    return load(fd.get(), path->string());
}

std::optional<HandwriteFile> HandwriteFile::load(int fd, const std::string& name) {
    if (fd < 0) return std::nullopt;
    try {
        return decode(readWhole(fd, maxFileBytes, name));
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool HandwriteFile::hasStrokes() const {
    return std::any_of(strokes.begin(), strokes.end(), [](const Stroke& s) { return !s.points.empty(); });
}

HandwriteFile::Scale HandwriteFile::scale(double pageWidth, double pageHeight) const {
    const std::string system = lowercasedASCII(coordinateSystem);
    if (system == "normalized-page") return {pageWidth, pageHeight, std::min(pageWidth, pageHeight)};
    if (system == "normalized-width") return {pageWidth, pageWidth, pageWidth};
    if (sourceCanvasWidth && sourceCanvasHeight && *sourceCanvasWidth > 0 && *sourceCanvasHeight > 0) {
        const double sx = pageWidth / *sourceCanvasWidth;
        const double sy = pageHeight / *sourceCanvasHeight;
        return {sx, sy, std::min(sx, sy)};
    }
    return {};
}

HandwriteFile::Point HandwriteFile::outputPoint(const Point& point, double pageWidth, double pageHeight,
                                                std::int64_t rotation) const {
    const Scale s = scale(pageWidth, pageHeight);
    const double px = point.x * s.x;
    const double py = point.y * s.y;
    const double w = pageWidth;
    const double h = pageHeight;
    const std::int64_t r = turned(rotation);
    Point out{px, py};
    double outWidth = w;
    double outHeight = h;
    switch (r) {
    case 90: out = {h - py, px}; outWidth = h; outHeight = w; break;
    case 180: out = {w - px, h - py}; break;
    case 270: out = {py, w - px}; outWidth = h; outHeight = w; break;
    default: break;
    }
    out.y = outHeight - out.y;
    out.x = clamped(out.x, -2 * outWidth, 3 * outWidth);
    out.y = clamped(out.y, -2 * outHeight, 3 * outHeight);
    return out;
}

std::optional<double> HandwriteFile::lineWidth(const Stroke& stroke, double pageWidth, double pageHeight) const {
    const double width = 2 * stroke.radius * scale(pageWidth, pageHeight).radius;
    if (std::isnan(width)) return std::nullopt;
    return std::clamp(width, 0.1, std::max(0.1, 10 * std::max(pageWidth, pageHeight)));
}

}  // namespace pavlune
