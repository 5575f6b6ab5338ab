#include "library/DocumentCacheLayout.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "APIError.h"
#include "Error.h"
#include "FileIDCodec.h"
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
    const fs::path folder = versionFolder(id, version);
    if (!FileIDCodec::isSafeRelativePath(serverPath))
        throw APIError::invalidResponse("unsafe path " + std::string(serverPath));
    return folder / fs::path(serverPath);
}

void DocumentCacheLayout::removeOtherVersions(std::string_view id, std::int64_t keep,
                                              const std::function<bool(const fs::path&)>& busy) const noexcept {
    if (!isSafeDocumentID(id)) return;
    const fs::path folder = root_ / fs::path(id);
    const std::string kept = versionFolderName(keep);
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] != 'v' || name == kept) continue;
        if (busy && busy(entry.path())) continue;
        doomed.push_back(entry.path());
    }
    for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

void DocumentCacheLayout::removeDocument(std::string_view id) const noexcept {
    if (!isSafeDocumentID(id)) return;
    std::error_code ec;
    fs::remove_all(root_ / fs::path(id), ec);
    fs::remove_all(root_ / thumbnailFolderName / fs::path(id), ec);
}

void DocumentCacheLayout::removeAll() const noexcept {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void DocumentCacheLayout::createPrivateFolders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    int error = errno;
    if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        createPrivateFolders(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) == 0) return;
        error = errno;
    }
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
