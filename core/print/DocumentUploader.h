#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "api/ThrottleRetry.h"
#include "async/CancellationToken.h"
#include "print/DocumentPackage.h"

namespace pavlune {

// Sends one built document package to the document service: every referenced file to storage
// (at most eight at once, each throttling waited out), then the property JSON naming the stored
// versions, then the push that tells the user's other devices. Runs on the main thread; holds
// nothing between calls.
class DocumentUploader {
public:
    static constexpr std::size_t maxConcurrentTransfers = 8;
    static constexpr int maxThrottleRetries = 5;
    static constexpr double initialRetryDelay = 0.5;

    using Sleep = ThrottleSleep;

    // The storage versions of the files stored so far, by the package's relative path. The
    // caller keeps one across attempts of the same package so a retry skips what is stored.
    class FileVersions {
    public:
        std::map<std::string, std::string> all() const { return versions_; }
        std::optional<std::string> find(const std::string& path) const;
        void set(const std::string& path, std::string version) { versions_[path] = std::move(version); }

    private:
        std::map<std::string, std::string> versions_;
    };

    // `total` is the number of files plus one for the property JSON.
    struct Progress {
        int completed = 0;
        int total = 0;
        bool operator==(const Progress&) const = default;
    };

    DocumentUploader(APIClient& api, DiagnosticLog& log, Sleep sleep = defaultThrottleSleep(),
                     ThrottleJitter jitter = defaultThrottleJitter());

    // The package is read before the first suspension; `versions` and `onProgress` must outlive
    // the call. `onStored`, when given, is awaited once the property JSON is stored and before
    // the push: from then on the service holds the document. Fails with the first error that
    // stops it: APIError, TransportError, or CancellationError when `cancel` is cancelled (no
    // transfer is then left running).
    QCoro::Task<> upload(const DocumentPackage& package, FileVersions& versions,
                         std::function<void(Progress)> onProgress, CancellationToken cancel = {},
                         std::function<QCoro::Task<>()> onStored = {});

    // Runs `operation` until it is not throttled, at most maxThrottleRetries retries, each
    // logged with `label`.
    QCoro::Task<> withThrottleRetry(std::string label, std::function<QCoro::Task<>()> operation,
                                    CancellationToken cancel = {});

private:
    APIClient& api_;
    DiagnosticLog& log_;
    Sleep sleep_;
    ThrottleJitter jitter_;
};

}  // namespace pavlune
