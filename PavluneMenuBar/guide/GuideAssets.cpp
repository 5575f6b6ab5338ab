#include "guide/GuideAssets.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace pavlune {

namespace {
constexpr double pageWidth = 640;
}

std::filesystem::path GuideAssets::folder() {
    if (const char* dir = ::secure_getenv("PAVLUNE_GUIDE_ASSETS_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ignored;
    const std::filesystem::path installed = PAVLUNE_INSTALLED_GUIDE_ASSETS_DIR;
    if (std::filesystem::is_directory(installed, ignored)) return installed;
    const std::filesystem::path built = PAVLUNE_BUILD_GUIDE_ASSETS_DIR;
    if (std::filesystem::is_directory(built, ignored)) return built;
    return {};
}

std::filesystem::path GuideAssets::darkVariant(const std::filesystem::path& file) {
    std::filesystem::path dark = file;
    const std::string extension = file.extension().string();
    dark.replace_extension(".dark" + extension);
    return dark;
}

double GuideAssets::displayWidth(std::optional<double> width, std::optional<double> widthRatio, double available,
                                 double natural) {
    if (widthRatio) return std::max(0.0, std::min(*widthRatio * pageWidth, available));
    if (width) return *width;
    return natural;
}

std::string localizedAsset(std::string_view name, std::string_view extension, AppLanguage language,
                           const std::filesystem::path& folder) {
    std::array<std::string_view, 2> tags{"en", "ja-JP"};
    if (language == AppLanguage::japanese) std::swap(tags[0], tags[1]);
    std::array<std::string, 2> candidates;
    for (std::size_t i = 0; i < tags.size(); ++i)
        candidates[i] = std::string(name).append(".").append(tags[i]).append(".").append(extension);
    if (!folder.empty()) {
        for (const std::string& candidate : candidates) {
            std::error_code ignored;
            if (std::filesystem::exists(folder / candidate, ignored)) return candidate;
        }
    }
    return candidates[0];
}

std::string localizedAsset(std::string_view name, std::string_view extension) {
    return localizedAsset(name, extension, AppLanguage::current(), GuideAssets::folder());
}

}  // namespace pavlune
