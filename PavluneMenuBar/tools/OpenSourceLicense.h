#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// One open-source component this program is built on, with the file holding its licence.
struct OpenSourceLicense {
    std::string title;
    std::string fileName;

    const std::string& id() const { return fileName; }

    // The notice read from the file each time, as notice() gives it; the not-found text when it
    // cannot be read.
    std::string text() const;

    // A copyright file as a reader wants it. The machine-readable kind (its first paragraph has
    // "Format:") gives who holds the copyright, then each licence's name and text once, then any
    // full licence texts appended after its fields, as they are; its headers, file patterns and
    // comments are left out. Any other text is given as it is. Blank lines and spaces at both
    // ends are trimmed.
    static std::string notice(std::string_view copyrightFile);

    // The libraries the program links, in the order they are offered.
    static const std::vector<OpenSourceLicense>& all();

    // "Legal/ThirdParty" in the program's resources: PAVLUNE_LEGAL_DIR when set (tests), else
    // the installed folder when it is there, else the source tree's.
    static std::filesystem::path directory();
};

}  // namespace pavlune
