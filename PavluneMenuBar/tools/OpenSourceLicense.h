#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune {

// One open-source component this program is built on, with the file holding its licence.
struct OpenSourceLicense {
    std::string title;
    std::string fileName;

    const std::string& id() const { return fileName; }

    // The licence text trimmed of blank lines and spaces at both ends, read from the file each
    // time; the not-found text when it cannot be read.
    std::string text() const;

    // The libraries the program links, in the order they are offered.
    static const std::vector<OpenSourceLicense>& all();

    // "Legal/ThirdParty" in the program's resources: PAVLUNE_LEGAL_DIR when set (tests), else
    // the installed folder when it is there, else the source tree's.
    static std::filesystem::path directory();
};

}  // namespace pavlune
