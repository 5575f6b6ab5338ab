#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/DocumentSummary.h"
#include "documents/ServerPage.h"

namespace pavlune {

// A document as its property JSON on the service describes it, found inside whatever envelope
// the service wraps it in. Fixed once read.
class ServerDocument {
public:
    // Finds the property object (an object with a "pages" array, at most nine levels below the
    // top, an envelope, array or JSON text counting one level each), reads it leniently and
    // checks every file path it names. Throws JsonError when `data` is not JSON, and
    // APIError::invalidResponse with "document property missing" or "unsafe path <path>".
    static ServerDocument parse(std::string_view data, std::string id);

    const std::string& id() const noexcept { return id_; }
    std::int64_t version() const noexcept { return version_; }
    const std::string& title() const noexcept { return title_; }
    const std::string& author() const noexcept { return author_; }
    std::int64_t createdTime() const noexcept { return createdTime_; }  // seconds since 1970 UTC
    std::int64_t updatedTime() const noexcept { return updatedTime_; }
    std::int64_t lastViewedTime() const noexcept { return lastViewedTime_; }
    // Ordered by page index (stable).
    const std::vector<ServerPage>& pages() const noexcept { return pages_; }
    // File path to the stored version of that file.
    const std::map<std::string, std::string>& fileVersions() const noexcept { return fileVersions_; }
    // The property object as compact JSON, with the envelope's version filled in when it had none.
    const std::string& rawJSON() const noexcept { return rawJSON_; }

    bool operator==(const ServerDocument&) const = default;

    DocumentSummary summary() const;
    // The stored version of exactly that path, when one is present and not empty.
    std::optional<std::string> fileVersion(std::string_view path) const;

    // The property JSON to upload for a new title: the title trimmed, "updatedTime" set to the
    // whole seconds of `now`, "documentVersion" one more than the version and at least 1; every
    // other key carried over. The record itself does not change.
    std::string renamed(std::string_view title, std::chrono::system_clock::time_point now) const;

private:
    ServerDocument() = default;

    std::string id_;
    std::int64_t version_ = 0;
    std::string title_;
    std::string author_;
    std::int64_t createdTime_ = 0;
    std::int64_t updatedTime_ = 0;
    std::int64_t lastViewedTime_ = 0;
    std::vector<ServerPage> pages_;
    std::map<std::string, std::string> fileVersions_;
    std::string rawJSON_;
};

}  // namespace pavlune
