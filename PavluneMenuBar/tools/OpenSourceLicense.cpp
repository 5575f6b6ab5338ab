#include "tools/OpenSourceLicense.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <utility>

#include "Error.h"
#include "FileRead.h"
#include "Localization.h"
#include "PathSafety.h"
#include "UniqueFd.h"

namespace pavlune {

namespace {

// The largest licence text shipped is well under this.
constexpr std::size_t maxLicenseBytes = 4u << 20;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

OpenSourceLicense entry(std::string component, std::string_view license, std::string fileName) {
    return {std::move(component) + " \u2014 " + std::string(license), std::move(fileName)};
}

}  // namespace

std::string OpenSourceLicense::notice(std::string_view file) {
    struct Field {
        std::string name;
        std::vector<std::string> lines;  // the value's first line, then its continuation lines
    };
    std::vector<std::vector<Field>> paragraphs(1);
    // Where the fields end: the full licence texts that follow them, as they are.
    std::string_view rest;
    std::size_t paragraphStart = 0;
    for (std::size_t start = 0; start < file.size();) {
        auto end = file.find('\n', start);
        if (end == std::string_view::npos) end = file.size();
        std::string_view line = file.substr(start, end - start);
        const std::size_t lineStart = start;
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty()) {
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
            paragraphStart = start;
            continue;
        }
        if (line.front() == '#') continue;
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        const auto colon = line.find(':');
        if ((continuation && paragraphs.back().empty()) || (!continuation && colon == std::string_view::npos)) {
            rest = file.substr(paragraphs.back().empty() ? lineStart : paragraphStart);
            paragraphs.back().clear();
            break;
        }
        if (continuation) {
            line.remove_prefix(1);
            // A lone "." stands for an empty line of the value.
            paragraphs.back().back().lines.emplace_back(trimmed(line) == "." ? std::string() : std::string(line));
        } else {
            paragraphs.back().push_back({std::string(line.substr(0, colon)), {std::string(trimmed(line.substr(colon + 1)))}});
        }
    }
    const auto field = [](const std::vector<Field>& paragraph, std::string_view name) -> const Field* {
        for (const Field& f : paragraph)
            if (f.name == name) return &f;
        return nullptr;
    };
    if (!field(paragraphs.front(), "Format")) return std::string(trimmed(file));

    std::vector<std::string> holders;
    std::vector<std::pair<std::string, std::string>> licenses;  // name, text
    for (const auto& paragraph : paragraphs) {
        if (const Field* copyright = field(paragraph, "Copyright"); copyright && field(paragraph, "Files")) {
            for (const std::string& line : copyright->lines) {
                const std::string holder(trimmed(line));
                if (!holder.empty() && std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.push_back(holder);
            }
        }
        const Field* license = field(paragraph, "License");
        if (!license || license->lines.size() < 2) continue;
        const std::string& name = license->lines.front();
        if (std::any_of(licenses.begin(), licenses.end(), [&](const auto& l) { return l.first == name; })) continue;
        std::string text;
        for (std::size_t i = 1; i < license->lines.size(); ++i) text += license->lines[i] + "\n";
        licenses.emplace_back(name, std::string(trimmed(text)));
    }
    std::string notice;
    for (const std::string& holder : holders) {
        const bool marked = holder.starts_with("Copyright") || holder.starts_with("(C)") || holder.starts_with("(c)") ||
                            holder.starts_with("\u00a9");
        notice += (marked ? "" : "Copyright ") + holder + "\n";
    }
    for (const auto& [name, text] : licenses) notice += "\n" + name + "\n\n" + text + "\n";
    notice += "\n";
    notice += rest;
    return std::string(trimmed(notice));
}

std::string OpenSourceLicense::text() const {
    const std::string notFound = L("ライセンスの本文が見つかりません。アプリを再インストールしてください。");
    if (!isSafePathComponent(fileName)) return notFound;
    const auto path = directory() / fileName;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return notFound;
    try {
        return notice(readAll(fd.get(), maxLicenseBytes, fileName));
    } catch (const std::exception&) {
        return notFound;
    }
}

const std::vector<OpenSourceLicense>& OpenSourceLicense::all() {
    static const std::vector<OpenSourceLicense> list{
        entry("Qt", "GNU Lesser General Public License v3.0", "Qt.txt"),
        entry("QCoro", "MIT License", "QCoro.txt"),
        entry("qpdf", "Apache License 2.0", "qpdf.txt"),
        entry("ICU", "Unicode License", "ICU.txt"),
        entry("libzip", "BSD 3-Clause License", "libzip.txt"),
        entry("CUPS", "Apache License 2.0", "CUPS.txt"),
        entry("libsecret", "GNU Lesser General Public License v2.1", "libsecret.txt"),
        entry("GLib", "GNU Lesser General Public License v2.1", "GLib.txt"),
        entry("JSON for Modern C++", "MIT License", "nlohmann-json.txt"),
        entry("libglvnd", "MIT License", "libglvnd.txt"),
        entry("libseccomp", "GNU Lesser General Public License v2.1", "libseccomp.txt"),
    };
    return list;
}

std::filesystem::path OpenSourceLicense::directory() {
    if (const char* dir = ::secure_getenv("PAVLUNE_LEGAL_DIR"); dir != nullptr && *dir != '\0') return dir;
    const std::filesystem::path installed = PAVLUNE_INSTALLED_LEGAL_DIR;
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return installed;
    return PAVLUNE_SOURCE_LEGAL_DIR;
}

}  // namespace pavlune
