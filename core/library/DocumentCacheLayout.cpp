/*
 * Builds the cache's paths from checked ids and takes folders out of use by renaming them before
 * they are deleted. The path builders reach requireSafeDocumentID directly or through one another,
 * so a bad id throws before a path exists; the detach methods that take an id are noexcept and
 * answer a bad one with an empty list. What they return is meant for removeTrees, which does the
 * slow part.
 */
#include "library/DocumentCacheLayout.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include <QUuid>

#include "api/APIError.h"
#include "Error.h"
#include "documents/FileIDCodec.h"
#include "PathSafety.h"

namespace pavlune {

namespace fs = std::filesystem;

DocumentCacheLayout::DocumentCacheLayout(fs::path root) : root_(std::move(root)) {}

bool DocumentCacheLayout::isSafeDocumentID(std::string_view id) {
    return isSafePathComponent(id) && id != thumbnailFolderName;
}

void DocumentCacheLayout::requireSafeDocumentID(std::string_view id) {
    if (!isSafeDocumentID(id)) throw APIError::invalidResponse("unsafe document id");
}

std::string DocumentCacheLayout::versionFolderName(std::int64_t version) { return "v" + std::to_string(version); }

fs::path DocumentCacheLayout::documentFolder(std::string_view id) const {
    requireSafeDocumentID(id);
    return root_ / fs::path(id);
}

fs::path DocumentCacheLayout::versionFolder(std::string_view id, std::int64_t version) const {
    return documentFolder(id) / versionFolderName(version);
}

fs::path DocumentCacheLayout::propertyFile(std::string_view id, std::int64_t version) const {
    return versionFolder(id, version) / propertyFileName;
}

fs::path DocumentCacheLayout::thumbnailFolder(std::string_view id) const {
    requireSafeDocumentID(id);
    return root_ / thumbnailFolderName / fs::path(id);
}

fs::path DocumentCacheLayout::thumbnailFile(std::string_view id, std::int64_t version) const {
    return thumbnailFolder(id) / (versionFolderName(version) + ".png");
}

fs::path DocumentCacheLayout::serverFile(std::string_view id, std::int64_t version, std::string_view serverPath) const {
    // Built first, so a bad id is reported ahead of a bad server path.
    const fs::path folder = versionFolder(id, version);
    if (!FileIDCodec::isSafeRelativePath(serverPath))
        throw APIError::invalidResponse("unsafe path " + std::string(serverPath));
    return folder / serverFilesFolderName / fs::path(serverPath);
}

std::vector<fs::path> DocumentCacheLayout::detachOtherVersions(std::string_view id, std::int64_t keep,
                                                               const std::function<bool(const fs::path&)>& busy) const noexcept {
    std::vector<fs::path> detached;
    if (!isSafeDocumentID(id)) return detached;
    const fs::path folder = root_ / fs::path(id);
    const std::string kept = versionFolderName(keep);
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    // A document that was never cached has no folder, which ends here with nothing to prune.
    if (ec) return detached;
    // Collected first and renamed after the loop, because changing a directory while iterating
    // over it leaves open which entries are still seen.
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // With keep 7, "v7" stays while "v6" and "v12" go; a ".removing-" folder left from an
        // earlier call is passed over.
        if (name.empty() || name[0] != 'v' || name == kept) continue;
        if (busy && busy(entry.path())) continue;
        doomed.push_back(entry.path());
    }
    for (const fs::path& path : doomed)
        if (auto moved = detach(path)) detached.push_back(std::move(*moved));
    return detached;
}

std::vector<fs::path> DocumentCacheLayout::detachDocument(std::string_view id) const noexcept {
    std::vector<fs::path> detached;
    if (!isSafeDocumentID(id)) return detached;
    for (const fs::path& path : {root_ / fs::path(id), root_ / thumbnailFolderName / fs::path(id)})
        if (auto moved = detach(path)) detached.push_back(std::move(*moved));
    return detached;
}

std::vector<fs::path> DocumentCacheLayout::detachAll() const noexcept {
    std::vector<fs::path> detached;
    // The new name lies beside the root, in its parent folder, so the root's own path is free at
    // once.
    if (auto moved = detach(root_)) detached.push_back(std::move(*moved));
    return detached;
}

std::optional<fs::path> DocumentCacheLayout::detach(const fs::path& path) noexcept {
    try {
        struct stat info {};
        // lstat looks at a symbolic link itself, so even a dangling one is moved. Errors other
        // than ENOENT are left for the rename to settle.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
        // Hidden and unique: never a document id the service gives, never a version folder.
        const fs::path moved =
            path.parent_path() /
            (".removing-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        // Both names share a parent, so this is one quick step however large the tree is.
        if (::rename(path.c_str(), moved.c_str()) == 0) return moved;
        // The entry vanished between the lstat and the rename.
        if (errno == ENOENT) return std::nullopt;
        // Handing back the old path lets removeTrees still try to delete it in place.
        return path;
    } catch (...) {
        return path;
    }
}

void DocumentCacheLayout::removeTrees(const std::vector<fs::path>& trees) noexcept {
    for (const fs::path& tree : trees) {
        // An error code for each tree, so one that fails does not stop the rest.
        std::error_code ec;
        fs::remove_all(tree, ec);
    }
}

void DocumentCacheLayout::createPrivateFolders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    int error = errno;
    // Only a missing parent leads to recursion, and a path that is its own parent, such as "/",
    // ends it. For /a/b/c with only /a present, the first mkdir fails, the recursive call makes
    // /a/b, and the second mkdir makes c.
    if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        createPrivateFolders(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) == 0) return;
        error = errno;
    }
    // Also reached when another thread or process made the folder first. stat follows links, so a
    // link to a folder will do; the mode of an existing folder is left as it is. Anything else in
    // the way is reported as ENOTDIR.
    if (error == EEXIST) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        error = ENOTDIR;
    }
    throw SystemError(error, "create " + folder.string());
}

bool DocumentCacheLayout::holdsFile(const fs::path& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace pavlune
