// Fuzz target for the readers of the document service's JSON.
//
// One input goes to the list, document and favourites readers alike. Each may refuse it only
// with JsonError or APIError; what it accepts must hold together:
//  - list: identifiers unique and whole numbers, ordered by numeric value, largest first; every
//    sort mode keeps every document;
//  - document: every named path safe, page sizes finite and at least one point, `rawJSON` an
//    object that reads back as the same pages and texts, and `renamed` an object that reads back
//    with the next version;
//  - favourites: the root a folder, and every folder found again by its identifier.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "documents/FavoriteTree.h"
#include "documents/FileIDCodec.h"
#include "Json.h"
#include "documents/ServerDocument.h"

using namespace pavlune;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// 200 inches in points: the largest side a page size may give.
constexpr double largestSidePoints = 14400;

void list(std::string_view text) {
    std::vector<DocumentSummary> documents;
    try {
        documents = DocumentListing::parse(text);
    } catch (const JsonError&) {
        return;
    }
    std::set<std::string> seen;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        check(seen.insert(documents[i].id).second);
        check(DocumentListing::wholeNumber(documents[i].id).has_value());
        if (i > 0) check(documents[i - 1].numericID() >= documents[i].numericID());
    }
    for (const DocumentSortMode::Value mode : DocumentSortMode::allCases) {
        check(DocumentListing::ordered(documents, mode, "").size() == documents.size());
        check(DocumentListing::ordered(documents, mode, "1").size() <= documents.size());
    }
}

void page(const ServerPage& page) {
    for (const std::string& path : page.referencedPaths()) check(FileIDCodec::isSafeRelativePath(path));
    const QSizeF size = page.unrotatedSizePoints();
    check(std::isfinite(size.width()) && std::isfinite(size.height()));
    check(size.width() >= 1 && size.height() >= 1);
    check(size.width() <= largestSidePoints && size.height() <= largestSidePoints);
    const auto rotation = page.normalizedRotation();
    check(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270);
    check(page.outputSizePoints().width() * page.outputSizePoints().height() == size.width() * size.height());
    (void)page.multiplyBlend();
}

void document(std::string_view text) {
    std::optional<ServerDocument> read;
    try {
        read = ServerDocument::parse(text, "1");
    } catch (const JsonError&) {
        return;
    } catch (const APIError&) {
        return;
    }
    for (const ServerPage& each : read->pages()) page(each);
    for (std::size_t i = 1; i < read->pages().size(); ++i)
        check(read->pages()[i - 1].pageIndex <= read->pages()[i].pageIndex);
    for (const auto& [path, version] : read->fileVersions()) {
        check(FileIDCodec::isSafeRelativePath(path));
        check(read->fileVersion(path) == (version.empty() ? std::nullopt : std::optional<std::string>(version)));
    }
    check(read->summary().pageCount == static_cast<std::int64_t>(read->pages().size()));

    // The kept object is the document: read again, it gives the same pages, paths and texts.
    // (Not always the same version: a "documentVersion" in another letter case counts only on
    // an envelope, and the kept object is the envelope of its second reading.)
    const ServerDocument again = ServerDocument::parse(read->rawJSON(), "1");
    check(again.pages() == read->pages() && again.fileVersions() == read->fileVersions());
    check(again.title() == read->title() && again.author() == read->author());
    check(again.createdTime() == read->createdTime() && again.updatedTime() == read->updatedTime() &&
          again.lastViewedTime() == read->lastViewedTime());

    std::string renamed;
    try {
        renamed = read->renamed(read->title(), std::chrono::system_clock::time_point(std::chrono::seconds(1)));
    } catch (const APIError&) {
        check(read->version() == std::numeric_limits<std::int64_t>::max());
        return;
    }
    const ServerDocument next = ServerDocument::parse(renamed, "1");
    check(next.version() == std::max<std::int64_t>(read->version() + 1, 1));
    check(next.updatedTime() == 1);
    check(next.pages() == read->pages());
}

void favorites(std::string_view text) {
    std::optional<FavoriteTree> tree;
    try {
        tree = FavoriteTree::parse(text);
    } catch (const JsonError&) {
        return;
    } catch (const APIError&) {
        return;
    }
    check(tree->root.isDirectory());
    check(tree->directory(FavoriteTree::rootID) == tree->root);
    check(!tree->path("no such folder").empty());

    // Every folder, up to a bound that keeps the check linear: found, and its path ends there.
    std::vector<const FavoriteNode*> pending{&tree->root};
    for (int visited = 0; !pending.empty() && visited < 64; ++visited) {
        const FavoriteNode* node = pending.back();
        pending.pop_back();
        const auto ordered = node->orderedChildren();
        check(ordered.size() == node->children.size());
        check(std::is_partitioned(ordered.begin(), ordered.end(), [](const FavoriteNode& n) { return n.isDirectory(); }));
        const auto found = tree->directory(node->id);
        check(found && found->isDirectory() && (found->id == node->id || node->id == FavoriteTree::rootID));
        const auto path = tree->path(node->id);
        check(!path.empty() && path.front() == tree->root && path.back().id == node->id);
        for (const FavoriteNode& child : node->children)
            if (child.isDirectory()) pending.push_back(&child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    list(text);
    document(text);
    favorites(text);
    return 0;
}
