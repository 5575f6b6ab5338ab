/*
 * Finds the document's property object wherever the response nests it, reads the typed fields from
 * it and keeps its JSON text for later edits. parse() fills a local document and returns it only
 * after every path has passed the check, so a failure yields no partial result. The text in
 * rawJSON_ also holds members that have no field here, and renamed() starts from it so that they
 * are sent back unchanged.
 */
#include "documents/ServerDocument.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>

#include <QString>

#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "documents/FileIDCodec.h"
#include "Json.h"

namespace pavlune {

namespace {

// Counted from 0 at the top value, so ten levels are searched.
constexpr int deepestProperty = 9;
constexpr std::string_view envelopeKeys[] = {"data", "property", "metadata", "body", "item", "document"};

// Depth first, the envelope keys before the other values. JSON texts read on the way are kept in
// `parsed`, so a result may point into them.
const Json* findProperty(const Json& value, int depth, std::deque<Json>& parsed) {
    if (depth > deepestProperty) return nullptr;
    if (value.is_object()) {
        // An object counts as the property only when the key is exactly "pages" and holds an
        // array; the envelope keys below match in any letter case.
        if (const auto pages = value.find("pages"); pages != value.end() && pages->is_array()) return &value;
        // The search is a function of value and depth, so a value that gave nothing as an
        // envelope gives nothing again: each is searched once, or nesting would cost 2^depth.
        std::unordered_set<const Json*> searched;
        for (const std::string_view key : envelopeKeys) {
            const Json* envelope = DocumentListing::value(value, key);
            // Two envelope keys can never cost two searches of one value, since the set is keyed
            // by address.
            if (!envelope || !searched.insert(envelope).second) continue;
            if (const Json* found = findProperty(*envelope, depth + 1, parsed)) return found;
        }
        for (const auto& member : value) {
            if (searched.contains(&member)) continue;
            if (const Json* found = findProperty(member, depth + 1, parsed)) return found;
        }
        return nullptr;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (const Json* found = findProperty(element, depth + 1, parsed)) return found;
        }
        return nullptr;
    }
    if (value.is_string()) {
        // Only the JSON texts that could still hold the object within the depth are read.
        if (depth + 1 > deepestProperty) return nullptr;
        try {
            // A deque leaves its elements in place on push_back; with a vector, growth would
            // invalidate references to texts still being searched. Text within text is handled by
            // the recursion, each parse using up one level: a string at depth 8 is read and its
            // content searched at depth 9.
            parsed.push_back(json::parse(value.get_ref<const std::string&>()));
        } catch (const JsonError&) {
            return nullptr;
        }
        return findProperty(parsed.back(), depth + 1, parsed);
    }
    return nullptr;
}

// Exact keys only, unlike the listing's lookups; a value that cannot be read as an integer gives
// nothing, the same as a missing one.
std::optional<std::int64_t> exactInteger(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : DocumentListing::integer(&*it);
}

std::string exactString(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ServerDocument ServerDocument::parse(std::string_view data, std::string id) {
    const Json top = json::parse(data);
    std::deque<Json> parsed;
    const Json* found = findProperty(top, 0, parsed);
    if (!found) throw APIError::invalidResponse("document property missing");
    // Copied before `parsed` is cleared, because `found` may point into it.
    Json property = *found;
    parsed.clear();

    // The service may keep the version only on the envelope.
    if (!exactInteger(property, "documentVersion")) {
        // Written into the property itself, so that both version_ and rawJSON_ below pick it up.
        if (const auto outer = DocumentListing::integer(DocumentListing::value(top, "documentVersion")))
            property["documentVersion"] = *outer;
    }

    ServerDocument document;
    // The member exists and is an array, because findProperty() accepts nothing else. Entries that
    // are not objects get no page but remain in the stored JSON.
    for (const Json& page : property["pages"]) {
        if (page.is_object()) document.pages_.emplace_back(page);
    }
    // Pages with the same index keep the order in which the service listed them.
    std::stable_sort(document.pages_.begin(), document.pages_.end(),
                     [](const ServerPage& a, const ServerPage& b) { return a.pageIndex < b.pageIndex; });

    if (const auto versions = property.find("fileVersions"); versions != property.end() && versions->is_object()) {
        for (auto it = versions->begin(); it != versions->end(); ++it) {
            // Versions that are not strings are left out, so fileVersion() reports none for those
            // paths.
            if (it->is_string()) document.fileVersions_.emplace(it.key(), it->get<std::string>());
        }
    }

    // Every path is later joined to a cache folder or sent back in a URL.
    for (const ServerPage& page : document.pages_) {
        for (const std::string& path : page.referencedPaths()) {
            if (!FileIDCodec::isSafeRelativePath(path)) throw APIError::invalidResponse("unsafe path " + path);
        }
    }
    for (const auto& [path, version] : document.fileVersions_) {
        if (!FileIDCodec::isSafeRelativePath(path)) throw APIError::invalidResponse("unsafe path " + path);
    }

    document.version_ = exactInteger(property, "documentVersion").value_or(0);
    document.title_ = exactString(property, "title");
    document.author_ = exactString(property, "author");
    document.createdTime_ = exactInteger(property, "createdTime").value_or(0);
    document.updatedTime_ = exactInteger(property, "updatedTime").value_or(0);
    document.lastViewedTime_ = exactInteger(property, "lastViewedTime").value_or(0);
    // Has to follow the version fallback above, or renamed() would work from text without the
    // version.
    document.rawJSON_ = json::dump(property);
    document.id_ = std::move(id);
    return document;
}

DocumentSummary ServerDocument::summary() const {
    // The version and title are always set here, even when the service gave none: they are then 0
    // and an empty string, and displayTitle() falls back to the placeholder.
    return DocumentSummary{
        .id = id_,
        .version = version_,
        .title = title_,
        .createdTime = createdTime_,
        .updatedTime = updatedTime_,
        .lastViewedTime = lastViewedTime_,
        .pageCount = static_cast<std::int64_t>(pages_.size()),
    };
}

std::optional<std::string> ServerDocument::fileVersion(std::string_view path) const {
    const auto it = fileVersions_.find(std::string(path));
    // An empty version string counts as no version.
    if (it == fileVersions_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::string ServerDocument::renamed(std::string_view title, std::chrono::system_clock::time_point now) const {
    // Works on a fresh copy of the stored text; this document keeps its old title and version.
    Json property = json::parse(rawJSON_);
    if (!property.is_object()) throw APIError::invalidResponse("document property");
    // One more than the largest version would not fit in 64 bits.
    if (version_ == std::numeric_limits<std::int64_t>::max()) throw APIError::invalidResponse("document version");

    property["title"] = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).trimmed().toStdString();
    property["updatedTime"] = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // At least 1, whatever the stored version: 4 gives 5, a missing version (0) gives 1, and -3
    // gives 1 rather than -2.
    property["documentVersion"] = std::max<std::int64_t>(version_ + 1, 1);
    return json::dump(property);
}

}  // namespace pavlune
