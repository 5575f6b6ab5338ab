#include "tools/OpenSourceLicense.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>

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

std::string OpenSourceLicense::text() const {
    const std::string notFound = L("ライセンスの本文が見つかりません。アプリを再インストールしてください。");
    if (!isSafePathComponent(fileName)) return notFound;
    const auto path = directory() / fileName;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return notFound;
    try {
        return std::string(trimmed(readAll(fd.get(), maxLicenseBytes, fileName)));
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
