#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "AppLanguage.h"

namespace pavlune {

// The licence agreement as shipped: one UTF-8 text file per interface language, its first line
// the title and the rest the body.
struct EulaDocument {
    std::string title;
    std::string body;
    bool operator==(const EulaDocument&) const = default;

    // share/pavlune/Legal/EULA beside an installed program, else the source tree's copy.
    static std::filesystem::path folder();

    // The agreement in `language`, else the US-English one; none when neither reads. A file that
    // is not valid UTF-8 counts as unreadable, so the English text is shown rather than garbage.
    static std::optional<EulaDocument> load(AppLanguage language, const std::filesystem::path& folder = EulaDocument::folder());

    // The title and body of a file's text.
    static EulaDocument parse(std::string text);
};

}  // namespace pavlune
