#include "print/DocumentProperties.h"

namespace pavlune {

PageProperties::PageProperties(std::int64_t index, std::string pageSize)
    : pageIndex(index),
      size(std::move(pageSize)),
      locationInContent(index),
      contentThumbnailPath("thumbnail/" + std::to_string(index) + ".png") {}

DocumentProperties::DocumentProperties(std::int64_t count, std::string documentTitle, std::int64_t now,
                                       std::vector<PageProperties> pageList)
    : pageCount(count),
      title(std::move(documentTitle)),
      createdTime(now),
      updatedTime(now),
      lastViewedTime(now),
      pages(std::move(pageList)) {}

namespace {

using Ordered = nlohmann::ordered_json;

Ordered pageJson(const PageProperties& p) {
    Ordered o = Ordered::object();
    o["pageIndex"] = p.pageIndex;
    o["extraPage"] = p.extraPage;
    o["size"] = p.size;
    o["contentPath"] = p.contentPath;
    o["locationInContent"] = p.locationInContent;
    o["contentThumbnailPath"] = p.contentThumbnailPath;
    o["handwriteVersion"] = p.handwriteVersion;
    o["handwritePath"] = p.handwritePath;
    o["handwriteThumbnailPath"] = p.handwriteThumbnailPath;
    o["handwriteRasterPath"] = p.handwriteRasterPath;
    o["handwriteBlendMode"] = p.handwriteBlendMode;
    o["stickyNotes"] = Ordered::array();
    for (const auto& note : p.stickyNotes) o["stickyNotes"].push_back(note);
    return o;
}

const Json& requireOfType(const Json& object, std::string_view key, Json::value_t type, const char* what) {
    const Json& value = json::require(object, key);
    if (value.type() != type) throw JsonError(std::string(key) + " is not " + what);
    return value;
}

std::vector<std::string> stringArray(const Json& object, std::string_view key) {
    std::vector<std::string> result;
    for (const Json& item : requireOfType(object, key, Json::value_t::array, "an array")) {
        if (!item.is_string()) throw JsonError(std::string(key) + " holds a value that is not a string");
        result.push_back(item.get<std::string>());
    }
    return result;
}

PageProperties pageFromJson(const Json& o) {
    if (!o.is_object()) throw JsonError("a page is not an object");
    PageProperties p;
    p.pageIndex = json::requireInteger<std::int64_t>(o, "pageIndex");
    p.extraPage = json::requireBool(o, "extraPage");
    p.size = json::requireString(o, "size");
    p.contentPath = json::requireString(o, "contentPath");
    p.locationInContent = json::requireInteger<std::int64_t>(o, "locationInContent");
    p.contentThumbnailPath = json::requireString(o, "contentThumbnailPath");
    p.handwriteVersion = json::requireInteger<std::int64_t>(o, "handwriteVersion");
    p.handwritePath = json::requireString(o, "handwritePath");
    p.handwriteThumbnailPath = json::requireString(o, "handwriteThumbnailPath");
    p.handwriteRasterPath = json::requireString(o, "handwriteRasterPath");
    p.handwriteBlendMode = json::requireString(o, "handwriteBlendMode");
    p.stickyNotes = stringArray(o, "stickyNotes");
    return p;
}

}  // namespace

std::string DocumentProperties::encode() const {
    Ordered o = Ordered::object();
    o["formatVersion"] = formatVersion;
    o["documentVersion"] = documentVersion;
    o["pageCount"] = pageCount;
    o["title"] = title;
    o["author"] = author;
    o["protected"] = protected_;
    o["direction"] = direction;
    o["displayMode"] = displayMode;
    o["createdTime"] = createdTime;
    o["createdBy"] = createdBy;
    o["updatedTime"] = updatedTime;
    o["lastViewedTime"] = lastViewedTime;
    o["lastViewedPage"] = lastViewedPage;
    o["viewCount"] = viewCount;
    o["fileVersions"] = Ordered::object();
    for (const auto& [path, version] : fileVersions) o["fileVersions"][path] = version;
    o["pages"] = Ordered::array();
    for (const auto& page : pages) o["pages"].push_back(pageJson(page));
    return o.dump(2);
}

DocumentProperties DocumentProperties::decode(std::string_view text) {
    return fromJson(json::parse(text, json::TopLevel::object));
}

DocumentProperties DocumentProperties::fromJson(const Json& o) {
    if (!o.is_object()) throw JsonError("not an object");
    DocumentProperties d;
    d.formatVersion = json::requireString(o, "formatVersion");
    d.documentVersion = json::requireInteger<std::int64_t>(o, "documentVersion");
    d.pageCount = json::requireInteger<std::int64_t>(o, "pageCount");
    d.title = json::requireString(o, "title");
    d.author = json::requireString(o, "author");
    d.protected_ = json::requireBool(o, "protected");
    d.direction = json::requireString(o, "direction");
    d.displayMode = json::requireString(o, "displayMode");
    d.createdTime = json::requireInteger<std::int64_t>(o, "createdTime");
    d.createdBy = json::requireString(o, "createdBy");
    d.updatedTime = json::requireInteger<std::int64_t>(o, "updatedTime");
    d.lastViewedTime = json::requireInteger<std::int64_t>(o, "lastViewedTime");
    d.lastViewedPage = json::requireInteger<std::int64_t>(o, "lastViewedPage");
    d.viewCount = json::requireInteger<std::int64_t>(o, "viewCount");
    for (const auto& [path, version] : requireOfType(o, "fileVersions", Json::value_t::object, "an object").items()) {
        if (!version.is_string()) throw JsonError("fileVersions holds a value that is not a string");
        d.fileVersions.emplace(path, version.get<std::string>());
    }
    for (const Json& page : requireOfType(o, "pages", Json::value_t::array, "an array")) {
        d.pages.push_back(pageFromJson(page));
    }
    return d;
}

}  // namespace pavlune
