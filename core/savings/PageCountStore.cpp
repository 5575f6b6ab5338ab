#include "savings/PageCountStore.h"

#include <fcntl.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "settings/ApplicationFolders.h"
#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "UniqueFd.h"
#include "WholeNumber.h"

namespace pavlune {

namespace {

namespace fs = std::filesystem;

// The file's two maps with every entry as stored.
struct Content {
    Json pages = Json::object();
    Json created = Json::object();
};

// Moves a damaged file out of the way of the next write, so its bytes stay for whoever looks.
void setAside(const fs::path& path) {
    std::error_code ignored;
    fs::path damaged = path;
    damaged += ".damaged";
    fs::rename(path, damaged, ignored);
}

// Empty maps for a missing, unreadable or damaged file.
Content readContent(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string bytes;
    try {
        bytes = readAll(fd.get(), PageCountStore::maxFileBytes, "page counts");
    } catch (const SystemError& error) {
        if (error.errnoValue() == EFBIG) setAside(path);
        return {};
    }
    Json top;
    try {
        top = json::parse(bytes, json::TopLevel::object);
    } catch (const JsonError&) {
        setAside(path);
        return {};
    }
    Content content;
    if (const auto pages = top.find("pages"); pages != top.end() && pages->is_object()) {
        content.pages = std::move(*pages);
        if (const auto created = top.find("created"); created != top.end() && created->is_object()) {
            content.created = std::move(*created);
        }
    } else {
        // The older form: the object itself maps identifiers to page counts.
        content.pages = std::move(top);
    }
    return content;
}

// The entries whose key is a document identifier and whose value a 64-bit whole number.
std::map<std::int64_t, std::int64_t> numberEntries(const Json& entries) {
    std::map<std::int64_t, std::int64_t> result;
    std::set<std::int64_t> plainlySpelled;
    for (const auto& [key, value] : entries.items()) {
        const std::optional<std::int64_t> id = PageCountStore::parseDocumentID(key);
        if (!id) continue;
        std::int64_t number = 0;
        try {
            number = json::toInteger<std::int64_t>(value, key);
        } catch (const JsonError&) {
            continue;
        }
        if (key == std::to_string(*id)) {
            result[*id] = number;
            plainlySpelled.insert(*id);
        } else if (!plainlySpelled.contains(*id)) {
            // Of several other spellings the first in key order stays until a plain one comes.
            result.try_emplace(*id, number);
        }
    }
    return result;
}

void writeContent(const fs::path& path, Content content) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);  // a failure shows in the write
    try {
        Json file = Json::object();
        file["pages"] = std::move(content.pages);
        file["created"] = std::move(content.created);
        writeFileAtomically(path, json::dump(file));
    } catch (const std::exception&) {
        // The store reports no failure to write; the next write tries again.
    }
}

}  // namespace

PageCountStore::PageCountStore(std::filesystem::path file) : path_(std::move(file)) {}

std::filesystem::path PageCountStore::defaultPath() { return ApplicationFolders::data() / "document-page-counts.json"; }

std::optional<std::int64_t> PageCountStore::parseDocumentID(std::string_view text) { return parseWholeNumber(text); }

SavingsSnapshot PageCountStore::load() {
    const std::lock_guard guard(lock_);
    const Content content = readContent(path_);
    return SavingsSnapshot{numberEntries(content.pages), numberEntries(content.created)};
}

void PageCountStore::replaceAll(const SavingsSnapshot& snapshot) {
    const std::lock_guard guard(lock_);
    Content content;
    for (const auto& [id, count] : snapshot.pageCounts) content.pages[std::to_string(id)] = count < 0 ? 0 : count;
    for (const auto& [id, time] : snapshot.createdTimes) content.created[std::to_string(id)] = time;
    writeContent(path_, std::move(content));
}

void PageCountStore::upsert(std::int64_t documentID, std::int64_t pageCount, std::int64_t createdTime) {
    const std::lock_guard guard(lock_);
    Content content = readContent(path_);
    const std::string key = std::to_string(documentID);
    content.pages[key] = pageCount < 1 ? 0 : pageCount;
    content.created[key] = createdTime;
    writeContent(path_, std::move(content));
}

void PageCountStore::clear() {
    const std::lock_guard guard(lock_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace pavlune
