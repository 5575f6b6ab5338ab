#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "pdf/PdfFile.h"

namespace pavlune {

// Finds pages drawn sideways under one whole-page quarter turn and turns them for display by
// adding to their /Rotate; the content is never changed.
class PageOrientationNormalizer {
public:
    PageOrientationNormalizer() = delete;

    // Rewrites the file in place when a page was turned; returns the turned pages' 0-based
    // indices, ascending. A file that is not a readable PDF gives an empty list. Throws
    // DocumentPackageError (unreadablePDF) when the file cannot be rewritten, SystemError when
    // the rewritten file cannot be put in its place.
    static std::vector<int> normalize(const std::filesystem::path& pdf);
    // The same on an open document, changed in memory only: the turned pages' indices, ascending.
    static std::vector<int> normalize(pdf::PdfFile& file);

    // The transformation in force at the page's first drawing operator, unless it is the identity
    // or the page never draws. Form XObjects are not entered.
    static std::optional<pdf::Matrix> leadingWholePageTransform(const pdf::PdfFile& file, int page);
};

}  // namespace pavlune
