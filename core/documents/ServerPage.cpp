/*
 * Reads one page object of the document JSON into fields that keep their defaults when a value is
 * missing or of another kind, and derives geometry from them on demand. The size text is split
 * into numbers, checked as a pair and turned into points; the rotation is reduced to a quarter
 * turn and decides whether the output sides are exchanged. Nothing derived is stored, so the
 * results follow the fields even when these are changed later.
 */
#include "documents/ServerPage.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <QString>

#include "documents/DocumentListing.h"
#include "TrimBlanks.h"

namespace pavlune {

namespace {

constexpr double defaultWidthMM = 210;
constexpr double defaultHeightMM = 297;
// 200 inches, the largest page a PDF can describe; anything larger is not a page size.
constexpr double largestSideMM = 5080;

std::optional<double> readDecimal(std::string_view text) {
    text = trimSpacesAndTabs(text);
    if (text.empty()) return std::nullopt;
    // A sign the number text allows; from_chars itself takes only "-".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    // from_chars, unlike strtod, does not follow the process's LC_NUMERIC.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that does not fit, so the end is compared too: "210" is
    // read, while "210cm" is refused as a whole.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The finite check matters because from_chars also accepts the words "inf" and "nan".
bool usableSide(double millimetres) {
    return std::isfinite(millimetres) && millimetres > 0 && millimetres <= largestSideMM;
}

// An inch is 25.4 mm or 72 points, so 210 mm gives about 595.3 points. A side of 0.1 mm would give
// 0.28 and is raised to 1.
double toPoints(double millimetres) { return std::max(millimetres / 25.4 * 72, 1.0); }

void readString(const Json& object, const char* key, std::string& field) {
    if (const auto it = object.find(key); it != object.end() && it->is_string()) field = it->get<std::string>();
}

void readInteger(const Json& object, const char* key, std::int64_t& field) {
    if (const auto it = object.find(key); it != object.end()) {
        if (const auto number = DocumentListing::integer(&*it)) field = *number;
    }
}

}  // namespace

ServerPage::ServerPage(const Json& object) {
    if (!object.is_object()) return;
    readInteger(object, "pageIndex", pageIndex);
    if (const auto it = object.find("extraPage"); it != object.end()) {
        // A Boolean, or the numbers 1 and 0 standing for one.
        if (it->is_boolean()) extraPage = it->get<bool>();
        else if (it->is_number()) extraPage = it->get<double>() == 1;
    }
    readString(object, "size", size);
    readInteger(object, "rotation", rotation);
    readString(object, "contentPath", contentPath);
    readInteger(object, "locationInContent", locationInContent);
    readString(object, "contentThumbnailPath", contentThumbnailPath);
    readString(object, "handwritePath", handwritePath);
    readString(object, "handwriteThumbnailPath", handwriteThumbnailPath);
    readString(object, "handwriteRasterPath", handwriteRasterPath);
    readString(object, "handwriteBlendMode", handwriteBlendMode);
}

bool ServerPage::multiplyBlend() const { return QString::fromStdString(handwriteBlendMode).toLower() == u"multiply"; }

std::int64_t ServerPage::normalizedRotation() const {
    // The remainder keeps the sign of the dividend, so -90 stays -90 here and becomes 270 below,
    // while 450 gives 90. An angle such as 45 is no quarter turn and counts as 0.
    std::int64_t degrees = rotation % 360;
    if (degrees < 0) degrees += 360;
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

QSizeF ServerPage::unrotatedSizePoints() const {
    // Lower case, every "mm" gone, split at "x" without empty pieces. Only ASCII matters here:
    // no other character lowers to a digit, a sign, "x" or "m".
    std::string text;
    text.reserve(size.size());
    for (const char c : size) text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (auto at = text.find("mm"); at != std::string::npos; at = text.find("mm", at)) text.erase(at, 2);

    // An unreadable piece keeps its place as an empty entry. "210xax297" thus has three sides and
    // falls back to the default, whereas "210xx297" still reads as 210 by 297.
    std::vector<std::optional<double>> sides;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto cut = rest.find('x');
        const std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) sides.push_back(readDecimal(piece));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }

    double width = defaultWidthMM;
    double height = defaultHeightMM;
    // Both sides are taken or neither, so a readable width is never paired with the default
    // height.
    if (sides.size() == 2 && sides[0] && sides[1] && usableSide(*sides[0]) && usableSide(*sides[1])) {
        width = *sides[0];
        height = *sides[1];
    }
    return QSizeF(toPoints(width), toPoints(height));
}

QSizeF ServerPage::outputSizePoints() const {
    const QSizeF points = unrotatedSizePoints();
    const auto turned = normalizedRotation();
    return turned == 90 || turned == 270 ? points.transposed() : points;
}

std::vector<std::string> ServerPage::referencedPaths() const {
    std::vector<std::string> paths;
    for (const std::string* path :
         {&contentPath, &contentThumbnailPath, &handwritePath, &handwriteThumbnailPath, &handwriteRasterPath}) {
        if (!path->empty()) paths.push_back(*path);
    }
    return paths;
}

}  // namespace pavlune
