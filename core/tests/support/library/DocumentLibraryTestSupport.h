#pragma once

// The library tests' service: the document service and its storage behind a scripted transport,
// with a gate a test can hold any request at, statuses it can put before an answer, and every
// request kept. Waits of the throttling retry are recorded, not slept.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "documents/FileIDCodec.h"
#include "Gate.h"
#include "InMemoryTokenStore.h"
#include "Json.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"
#include "library/DocumentLibrary.h"

namespace testing_support {

inline const std::string storageHost = "storage.test.example";

// A property JSON of a document with one page whose content is "content/content.pdf".
inline std::string propertyJSON(std::int64_t version, const std::string& title = "Report",
                                std::int64_t updatedTime = 1700000500) {
    return pavlune::Json{{"title", title},
                         {"author", "A"},
                         {"documentVersion", version},
                         {"createdTime", 1700000000},
                         {"updatedTime", updatedTime},
                         {"fileVersions", {{"content/content.pdf", "sv-" + std::to_string(version)}}},
                         {"pages", {{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/content.pdf"}}}}}
        .dump();
}

inline pavlune::DocumentSummary summaryOf(const std::string& id, std::optional<std::int64_t> version) {
    pavlune::DocumentSummary summary;
    summary.id = id;
    summary.version = version;
    return summary;
}

inline pavlune::ServerDocument documentOf(const std::string& id, std::int64_t version) {
    return pavlune::ServerDocument::parse(propertyJSON(version), id);
}

// Every file and folder under `folder`, relative, sorted.
inline std::vector<std::string> treeOf(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        entries.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

class DocumentLibraryTestBase : public ::testing::Test {
protected:
    DocumentLibraryTestBase() {
        transport = std::make_shared<ScriptedTransport>(
            [this](const pavlune::HTTPRequest& request) { return answer(request); });
        client = std::make_unique<pavlune::APIClient>(
            QUrl("https://api.test.example/"), transport,
            std::make_shared<pavlune::InMemoryTokenStore>(
                pavlune::AuthTokens{makeJWT("account-a"), "refresh-a", std::nullopt, std::nullopt}),
            log);
        library = makeLibrary();
    }

    std::unique_ptr<pavlune::DocumentLibrary> makeLibrary() {
        pavlune::DocumentLibrary::Seams seams;
        seams.sleep = [this](double seconds, pavlune::CancellationToken cancel) -> QCoro::Task<> {
            waits.push_back(seconds);
            if (holdWaits) co_await pavlune::sleepFor(std::chrono::hours(1), cancel);
            cancel.throwIfCancelled();
        };
        seams.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
        return std::make_unique<pavlune::DocumentLibrary>(*client, root, log, std::move(seams));
    }

    // "METHOD /path" of a service request, "STORAGE /path" of a storage request.
    static std::string keyOf(const pavlune::HTTPRequest& request) {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        if (request.url.host().toStdString() == storageHost) return "STORAGE " + path;
        return request.method.toStdString() + " " + path;
    }

    static std::string storageKey(const std::string& id, const std::string& path) {
        return "STORAGE /bucket/documents/" + id + "/" + pavlune::FileIDCodec::encode(path);
    }

    // Holds every request of that key until the test opens it.
    Gate& gate(const std::string& key) {
        auto& slot = gates[key];
        if (!slot) slot = std::make_unique<Gate>();
        return *slot;
    }

    // Answers `key` with these statuses first, one a request.
    void failFirst(const std::string& key, std::vector<int> statuses) {
        for (int status : statuses) queued[key].push_back(status);
    }

    std::size_t countOf(const std::string& key) const {
        std::size_t n = 0;
        for (const auto& request : transport->requests)
            if (keyOf(request) == key) ++n;
        return n;
    }

    std::size_t storageRequests() const {
        std::size_t n = 0;
        for (const auto& request : transport->requests)
            if (request.url.host().toStdString() == storageHost) ++n;
        return n;
    }

    QCoro::Task<pavlune::HTTPResponse> answer(pavlune::HTTPRequest request) {
        const std::string key = keyOf(request);
        if (const auto it = gates.find(key); it != gates.end()) co_await it->second->wait();
        if (auto& statuses = queued[key]; !statuses.empty()) {
            const int status = statuses.front();
            statuses.pop_front();
            co_return respond(status, R"({"error":"scripted"})");
        }
        co_return route(request, key);
    }

    pavlune::HTTPResponse route(const pavlune::HTTPRequest& request, const std::string& key) {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        if (key.rfind("STORAGE ", 0) == 0) {
            const auto it = storage.find(key);
            return it == storage.end() ? respond(404, "NoSuchKey") : respond(200, it->second);
        }
        if (key == "GET /documents") return respond(200, listBody);
        if (key == "GET /documents/favorite") return respond(200, favoritesBody);
        if (key == "PUT /push") return respond(pushStatus);
        const std::string prefix = "/documents/";
        if (path.rfind(prefix, 0) != 0) return respond(404);
        const std::string rest = path.substr(prefix.size());
        if (rest.find('/') != std::string::npos) {
            // A file: the service names its storage URL.
            return withHeader(respond(302), "Location", "https://" + storageHost + "/bucket" + path);
        }
        if (request.method == "GET") {
            const auto it = documents.find(rest);
            return it == documents.end() ? respond(404, R"({"error":"no document"})") : respond(200, it->second);
        }
        return respond(200, "{}");
    }

    TestFolder folder;
    pavlune::DiagnosticLog log{folder.path() / "logs"};
    std::filesystem::path root = folder.path() / "cache" / "Documents";
    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<pavlune::APIClient> client;

    // The service's answers.
    std::map<std::string, std::string> documents;  // id -> property JSON
    std::map<std::string, std::string> storage;    // storageKey -> bytes
    std::string listBody = R"({"documents":[{"documentID":"7","documentVersion":3}]})";
    std::string favoritesBody = R"({"favorite":{"root":{"id":"root","kind":"directory","children":[]}}})";
    int pushStatus = 200;
    std::map<std::string, std::unique_ptr<Gate>> gates;
    std::map<std::string, std::deque<int>> queued;

    std::vector<double> waits;
    bool holdWaits = false;
    static constexpr std::int64_t now = 1800000000;

    std::unique_ptr<pavlune::DocumentLibrary> library;
};

// Runs the event loop until `done` holds (pool work posts its results there), for at most
// `limit`; whether it held.
inline bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The task's failure; a std::logic_error "no failure" when it succeeded.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return std::make_exception_ptr(std::logic_error("no failure"));
}

}  // namespace testing_support
