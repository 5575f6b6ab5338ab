#pragma once

// Helpers of the print pipeline's tests: packages made by hand, a signed-in token store, waiting
// on the event loop for a condition, and a coroutine's outcome seen from outside.

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include "APIClientTestSupport.h"
#include "InMemoryTokenStore.h"
#include "print/DocumentPackage.h"

namespace testing_support {

// A package in the builder's layout without a PDF library: a content file and one thumbnail
// per page, each a few bytes.
inline pavlune::DocumentPackage makePackage(const std::filesystem::path& folder, int pages,
                                            std::int64_t documentID = 1700000000123) {
    pavlune::DocumentPackage package;
    package.documentID = documentID;
    package.rootDirectory = folder / std::to_string(documentID);
    std::filesystem::create_directories(package.rootDirectory / "content");
    std::filesystem::create_directories(package.rootDirectory / "thumbnail");
    std::vector<pavlune::PageProperties> list;
    for (int index = 0; index < pages; ++index) list.emplace_back(index, "210.0x297.0mm");
    package.properties = pavlune::DocumentProperties(pages, "Quarterly report", 1767225600, list);
    package.propertyJSON = pavlune::DocumentPackage::encode(package.properties);
    if (pages > 0) package.referencedPaths.emplace_back(pavlune::DocumentPackage::contentPath);
    for (const auto& page : list) package.referencedPaths.push_back(page.contentThumbnailPath);
    std::sort(package.referencedPaths.begin(), package.referencedPaths.end());
    for (const auto& path : package.referencedPaths) {
        std::ofstream out(package.rootDirectory / path, std::ios::binary);
        out << "bytes of " << path;
    }
    return package;
}

inline std::shared_ptr<pavlune::InMemoryTokenStore> signedInStore(const std::string& subject = "account-1") {
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                            .count();
    pavlune::AuthTokens tokens;
    tokens.accessToken = makeJWT(subject, expiry);
    tokens.refreshToken = "refresh-" + subject;
    return std::make_shared<pavlune::InMemoryTokenStore>(tokens);
}

// Runs the event loop until `done` holds; false after `limit`.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for a while, for "nothing more happens" checks.
inline void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

// A coroutine started now whose end the test can watch.
struct Started {
    bool done = false;
    std::exception_ptr error;

    template <typename Check>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const Check&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

inline QCoro::Task<> watch(QCoro::Task<> task, std::shared_ptr<Started> outcome) {
    try {
        co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

inline std::shared_ptr<Started> start(QCoro::Task<> task) {
    auto outcome = std::make_shared<Started>();
    watch(std::move(task), outcome);
    return outcome;
}

}  // namespace testing_support
