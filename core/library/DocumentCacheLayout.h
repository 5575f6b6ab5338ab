#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pavlune {

// Where the document library keeps things under its root, and the checks that keep every path
// it builds inside that root:
//   <id>/v<version>/property.json          a version's property JSON
//   <id>/v<version>/<server path>          a version's server files
//   thumbs/<id>/v<version>.png             composed thumbnails
// Document ids come from the service, so each is checked before it names anything on disk.
class DocumentCacheLayout {
public:
    static constexpr std::string_view propertyFileName = "property.json";
    static constexpr std::string_view thumbnailFolderName = "thumbs";

    explicit DocumentCacheLayout(std::filesystem::path root);

    const std::filesystem::path& root() const noexcept { return root_; }

    // True for an id that names one folder directly inside the root and is not the thumbnail
    // cache's folder (whose removal would take every thumbnail with it).
    static bool isSafeDocumentID(std::string_view id);
    // Throws APIError::invalidResponse("unsafe document id") unless isSafeDocumentID.
    static void requireSafeDocumentID(std::string_view id);

    // These check the id as requireSafeDocumentID does.
    std::filesystem::path documentFolder(std::string_view id) const;
    std::filesystem::path versionFolder(std::string_view id, std::int64_t version) const;
    std::filesystem::path propertyFile(std::string_view id, std::int64_t version) const;
    std::filesystem::path thumbnailFolder(std::string_view id) const;
    std::filesystem::path thumbnailFile(std::string_view id, std::int64_t version) const;
    // The local copy of a server file; throws APIError::invalidResponse("unsafe path <path>")
    // for a path that would leave the version folder.
    std::filesystem::path serverFile(std::string_view id, std::int64_t version, std::string_view serverPath) const;

    // "v" followed by the version in decimal.
    static std::string versionFolderName(std::int64_t version);

    // Removes, ignoring errors, every entry of the document's folder whose name begins with "v",
    // except the version kept and those `busy` answers true for (given the entry's path).
    void removeOtherVersions(std::string_view id, std::int64_t keep,
                             const std::function<bool(const std::filesystem::path&)>& busy = {}) const noexcept;
    // The document's folder and its thumbnail folder, ignoring errors.
    void removeDocument(std::string_view id) const noexcept;
    // The root with everything in it, ignoring errors.
    void removeAll() const noexcept;

    // Creates `folder` and its missing parents, each private to the user (0700). Throws
    // SystemError.
    static void createPrivateFolders(const std::filesystem::path& folder);

    // True when a plain file of at least one byte is at `path`, decided from its size alone; a
    // symbolic link, a folder or an empty file is no cached copy.
    static bool holdsFile(const std::filesystem::path& path) noexcept;

private:
    std::filesystem::path root_;
};

}  // namespace pavlune
