#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "pdf/PdfFile.h"

namespace pavlune {

// Finds pages whose drawing all lies inside one centred rectangular clip smaller than the sheet
// (a smaller page printed on larger paper) and crops them to it by setting all five page boxes;
// the content is never changed.
class PageContentBoxNormalizer {
public:
    PageContentBoxNormalizer() = delete;

    // Rewrites the file in place when a page was cropped and logs each cropped page to
    // "bridge.log"; returns the cropped pages' 0-based indices, ascending. A file that is not a
    // readable PDF gives an empty list. Throws DocumentPackageError (unreadablePDF) when the file
    // cannot be rewritten, SystemError when the rewritten file cannot be put in its place.
    static std::vector<int> normalize(const std::filesystem::path& pdf);
    // The same on an open document, changed in memory only: the cropped pages' indices, ascending.
    static std::vector<int> normalize(pdf::PdfFile& file);

    // The rectangular clip in force at the page's first drawing, when every later drawing stays
    // inside it. Form XObjects are not entered.
    static std::optional<pdf::Rect> enclosingContentClip(const pdf::PdfFile& file, int page);
    static bool qualifies(const pdf::Rect& contentBox, const pdf::Rect& pageBox);
};

}  // namespace pavlune
