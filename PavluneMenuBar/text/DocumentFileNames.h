#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace pavlune {

// File names for documents saved as PDF.
struct DocumentFileNames {
    DocumentFileNames() = delete;

    // Longest name in bytes a saved file gets, " (n)" and ".pdf" included. The export writes a
    // hidden ".part" file beside it with a longer name, and a name must stay within NAME_MAX.
    static constexpr std::size_t maxFileNameBytes = 200;
    // Room kept for ".pdf" and a " (n)" of up to ten digits.
    static constexpr std::size_t maxBaseBytes = maxFileNameBytes - 4 - 13;

    // The title as a single file name without extension: trimmed, the default document name when
    // nothing is left; "/", ":", "\", line breaks, NUL, other control characters, DEL and a
    // leading "." each become "_" (a CR LF pair is one character), and the name is cut at a
    // character boundary to maxBaseBytes of UTF-8.
    static std::string safeFileName(std::string_view title);

    // A free "<name>.pdf", "<name> (2).pdf", ... in `folder` for the title: free when its
    // lower-cased name is not in `used` and nothing (not even a dangling link) is at that path.
    // The chosen name, lower-cased, is added to `used`.
    static std::filesystem::path uniquePDFURL(const std::filesystem::path& folder, std::string_view title,
                                              std::set<std::string>& used);
};

}  // namespace pavlune
