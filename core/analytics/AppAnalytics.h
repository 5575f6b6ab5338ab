#pragma once

#include <cstddef>
#include <exception>
#include <sys/stat.h>
#include <utility>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include "analytics/AnalyticsEvent.h"
#include "analytics/NetworkReachability.h"

namespace pavlune {

class AnalyticsNetworkMonitor;
class UserDefaults;

enum class AnalyticsConsent { undecided, granted, denied };

std::string_view rawValue(AnalyticsConsent consent);
template <>
std::optional<AnalyticsConsent> fromRawValue(std::string_view raw);

// Where events and user properties go once the user allows it.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    virtual void logEvent(const std::string& name, const AnalyticsEvent::Parameters& parameters) = 0;
    // An absent value clears the property.
    virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;
    virtual void consentChanged(AnalyticsConsent) {}
};

// What waits in the pending file while the user has not decided.
struct PendingAnalytics {
    std::vector<AnalyticsEvent> events;
    std::map<std::string, std::optional<std::string>> userProperties;
};

// The consent (in the preferences, read on every access) and the pending file. The dispatcher
// uses it only under its lock. The file is written and deleted on a worker thread of the store's
// own, in the order asked, so no caller waits for the disk; until then the store answers from
// what it was last given.
class AnalyticsConsentStore {
public:
    static constexpr std::size_t maxPendingEvents = 500;
    static constexpr std::string_view consentKey = "analyticsConsent";

    AnalyticsConsentStore(std::shared_ptr<UserDefaults> defaults, std::filesystem::path url);
    // Waits for the writes still queued: what was saved is on disk.
    ~AnalyticsConsentStore();
    AnalyticsConsentStore(const AnalyticsConsentStore&) = delete;
    AnalyticsConsentStore& operator=(const AnalyticsConsentStore&) = delete;

    // $XDG_DATA_HOME/Pavlune/pending-analytics.json.
    static std::filesystem::path defaultURL();

    const std::filesystem::path& url() const noexcept { return url_; }

    // Anything but "granted" or "denied" reads as undecided.
    AnalyticsConsent consent() const;
    void setConsent(AnalyticsConsent consent);

    // A missing, unreadable or damaged file reads as empty.
    PendingAnalytics load() const;
    // Queues the write; failures are ignored, and the next save replaces whatever is there.
    void save(const PendingAnalytics& pending) const;
    // Queues the file's deletion; failures, a missing file included, are ignored.
    void clear() const;

    // Ends once every write and deletion queued so far has ended (on the store's worker).
    QCoro::Task<> written() const;
    // The same, blocking.
    void waitForWrites() const;

private:
    // The file as this store last wrote it, so an unchanged file is not parsed again for every
    // queued event; any other writer changes the identity and the file is read afresh.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };
    std::optional<FileIdentity> identity() const;

    // What the worker is to do next, and what it knows of the file; shared with the worker.
    struct Writes;
    void startWorker() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::filesystem::path url_;
    std::shared_ptr<Writes> writes_;
    std::unique_ptr<QThreadPool> worker_;
};

// The one way analytics leave the application. Safe from any thread; the sink is never called
// while the lock is held, so a sink may call back in.
class AppAnalytics {
public:
    static constexpr std::size_t maxSentErrors = 30;

    // Online until told otherwise (setOnline).
    AppAnalytics();
    // Online as `network` says, from now on: each change it reports sets the flag.
    explicit AppAnalytics(std::unique_ptr<NetworkReachability> network);
    ~AppAnalytics();
    AppAnalytics(const AppAnalytics&) = delete;
    AppAnalytics& operator=(const AppAnalytics&) = delete;

    // The program's, watching the system's network (created on the main thread, after the
    // application object).
    static AppAnalytics& shared();

    void setSink(std::shared_ptr<AnalyticsSink> sink);
    void enableConsent(std::shared_ptr<AnalyticsConsentStore> store);

    AnalyticsConsent consent() const;
    bool needsConsentDecision() const;
    void setConsent(AnalyticsConsent consent);

    bool isOnline() const;
    // Called by the network monitor with whether a usable path exists.
    void setOnline(bool online);

    void log(const AnalyticsEvent& event);
    void set(AnalyticsUserProperty property, std::optional<std::string> value);
    void logError(AnalyticsErrorContext context, const std::exception& error);

private:
    void flushPending();
    // The sink to call now, outside the lock; none when nothing may be sent. While consent is
    // undecided, `keep` adds what is held back to the pending events and says whether it did.
    std::shared_ptr<AnalyticsSink> sinkOrKeep(const std::function<bool(PendingAnalytics&)>& keep);

    mutable std::mutex lock_;
    std::shared_ptr<AnalyticsSink> sink_;
    std::shared_ptr<AnalyticsConsentStore> consentStore_;
    std::set<std::string> sentErrors_;
    bool online_ = true;
    std::unique_ptr<AnalyticsNetworkMonitor> monitor_;  // last: it goes first
};

}  // namespace pavlune
