#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PdfFile.h"

namespace pavlune::worker {

// A page pass changes an open document in memory and gives the changed pages' indices.
using PagePass = std::function<std::vector<int>(pdf::PdfFile&)>;

// Runs `pass` on the file at `pdf` and rewrites it in place (through a hidden file named with
// `prefix`) when a page changed. A file that is not a readable PDF gives an empty list. Throws
// DocumentPackageError (unreadablePDF) when the file cannot be rewritten, SystemError when the
// rewritten file cannot be put in its place.
std::vector<int> runInPlace(const std::filesystem::path& pdf, std::string_view prefix, const PagePass& pass);

// What a walk of a page's content found, kept for every page that draws the same content streams,
// so that a stream many pages share is walked once. A walk gives nothing (std::nullopt) or a T;
// `of` gives std::nullopt where the content could not be read (pdf::PdfOpenError).
template <class T>
class ContentWalks {
public:
    template <class Walk>
    std::optional<std::optional<T>> of(const pdf::PdfFile& file, int index, Walk walk) {
        const std::string key = file.contentKey(index);
        if (!key.empty()) {
            if (const auto known = walked_.find(key); known != walked_.end()) return known->second;
        }
        std::optional<std::optional<T>> found;
        try {
            found = walk(file, index);
        } catch (const pdf::PdfOpenError&) {
        }
        if (!key.empty()) walked_.emplace(key, found);
        return found;
    }

private:
    std::map<std::string, std::optional<std::optional<T>>> walked_;
};

}  // namespace pavlune::worker
