#pragma once

// Where the setup guide's pictures are and which file of a picture the guide shows.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "AppLanguage.h"

namespace pavlune {

namespace GuideAssets {
// PAVLUNE_GUIDE_ASSETS_DIR when set (tests), else the installed "GuideAssets" folder when it is
// there, else the build tree's; empty when neither exists (a build without the pictures).
std::filesystem::path folder();
// The dark variant of a picture: "<base>.dark.<extension>" beside it.
std::filesystem::path darkVariant(const std::filesystem::path& file);
// The width a picture is shown at: with a ratio, at most ratio × 640 and never wider than the
// space there is; else the fixed width; else its own width.
double displayWidth(std::optional<double> width, std::optional<double> widthRatio, double available, double natural);
}  // namespace GuideAssets

// The file name of a picture made in Japanese ("ja-JP") and English ("en"): the UI language's
// own first (English for every language but Japanese), then the other; when neither file is in
// `folder`, the first candidate.
std::string localizedAsset(std::string_view name, std::string_view extension, AppLanguage language,
                           const std::filesystem::path& folder);
std::string localizedAsset(std::string_view name, std::string_view extension);

}  // namespace pavlune
