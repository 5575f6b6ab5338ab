#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// Where the document library keeps things under its root, and the checks that keep every path
// it builds inside that root:
//   <id>/v<version>/property.json          a version's property JSON
//   <id>/v<version>/files/<server path>    a version's server files, apart from the library's own
//   thumbs/<id>/v<version>.png             composed thumbnails
// Document ids come from the service, so each is checked before it names anything on disk.
//
// Removal is in two steps: a folder is first renamed out of the way (at once, on the calling
// thread), then the renamed tree is deleted, which may take long, on a worker thread.
class DocumentCacheLayout {
public:
    static constexpr std::string_view propertyFileName = "property.json";
    static constexpr std::string_view thumbnailFolderName = "thumbs";
    static constexpr std::string_view serverFilesFolderName = "files";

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

    // Renames out of the way, ignoring errors, every entry of the document's folder whose name
    // begins with "v", except the version kept and those `busy` answers true for (given the
    // entry's path). Gives what removeTrees is to delete.
    std::vector<std::filesystem::path> detachOtherVersions(
        std::string_view id, std::int64_t keep,
        const std::function<bool(const std::filesystem::path&)>& busy = {}) const noexcept;
    // The same for the document's folder and its thumbnail folder.
    std::vector<std::filesystem::path> detachDocument(std::string_view id) const noexcept;
    // The same for the root with everything in it.
    std::vector<std::filesystem::path> detachAll() const noexcept;

    // Renames `path` to a hidden unique name beside it and gives the new name; nothing when
    // there is nothing at `path`; `path` itself when it cannot be renamed.
    static std::optional<std::filesystem::path> detach(const std::filesystem::path& path) noexcept;
    // Deletes each tree, ignoring errors. Slow on large trees: for a worker thread.
    static void removeTrees(const std::vector<std::filesystem::path>& trees) noexcept;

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
