#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "api/HTTPTransport.h"

class QObject;
class QThreadPool;
class QTimer;

namespace pavlune {

class DiagnosticLog;

// Sends usage analytics to a self-hosted Countly server through its write API: named events with
// text segmentation, user properties, and a random device id that a reset replaces.
//
// Recording is safe from any thread; sending happens on the thread that made the client (the
// main thread), one request at a time: every period, or as soon as a batch is full. A failed
// request is tried again the next period.
class UsageAnalyticsClient {
public:
    struct Settings {
        QUrl serverURL;      // the server's base; "/i" is added
        std::string appKey;  // the application's public identifier on that server
    };

    struct Options {
        std::chrono::milliseconds period = std::chrono::seconds(30);
        std::size_t batchSize = 20;
        // The most events that wait; beyond it the oldest are dropped.
        std::size_t maxQueuedEvents = 1000;
        // Holds the device id; $XDG_DATA_HOME/Pavlune/analytics-device-id by default.
        std::filesystem::path deviceIDFile;
    };

    // The build's settings (CMake cache: PAVLUNE_USAGE_ANALYTICS_URL, PAVLUNE_USAGE_ANALYTICS_APP_KEY),
    // empty unless the build names a server.
    static Settings buildSettings();
    static std::filesystem::path defaultDeviceIDFile();

    UsageAnalyticsClient(Settings settings, std::shared_ptr<HTTPTransport> transport, DiagnosticLog& log);
    UsageAnalyticsClient(Settings settings, std::shared_ptr<HTTPTransport> transport, DiagnosticLog& log,
                         Options options);
    ~UsageAnalyticsClient();
    UsageAnalyticsClient(const UsageAnalyticsClient&) = delete;
    UsageAnalyticsClient& operator=(const UsageAnalyticsClient&) = delete;

    // A server URL with the https scheme and an app key; without them nothing is recorded or sent.
    bool isConfigured() const noexcept { return configured_; }

    void recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation);
    // An absent value clears the property (sent as "").
    void setUserProperty(const std::string& name, const std::optional<std::string>& value);

    // Off: what waits is dropped, and nothing is recorded or sent until it is on again.
    void setCollectionEnabled(bool enabled);
    bool isCollectionEnabled() const;

    // Drops everything that waits and replaces the device id.
    void resetStoredData();
    std::string deviceID() const;

    // Blocks until the device id files written so far are on disk.
    void waitForWrites();

private:
    struct Event {
        std::string key;
        std::map<std::string, std::string> segmentation;
        std::int64_t timestamp = 0;  // milliseconds since 1970
    };

    // Starts a request unless one is running or nothing waits; `onlyFull` waits for a full batch.
    void sendIfDue(bool onlyFull);
    // sendIfDue for the timer and queued calls: logs whatever it throws.
    void sendIfDueFromSlot(bool onlyFull) noexcept;
    QCoro::Task<> send(QByteArray body, std::map<std::string, std::string> properties, std::uint64_t generation);
    std::string newDeviceID();
    std::string loadOrCreateDeviceID();

    const Settings settings_;
    const bool configured_;
    std::shared_ptr<HTTPTransport> transport_;
    DiagnosticLog& log_;
    const Options options_;
    std::unique_ptr<QObject> context_;  // receives the queued calls on the owning thread
    QTimer* timer_ = nullptr;           // owned by context_
    std::unique_ptr<QThreadPool> writer_;  // one thread: the device id file's writes, in order

    mutable std::mutex lock_;
    std::deque<Event> events_;
    std::map<std::string, std::string> properties_;  // changed since the last sent batch
    std::string deviceID_;
    bool enabled_ = true;
    bool sending_ = false;
    std::size_t inFlightEvents_ = 0;  // the front events the running request holds
    std::uint64_t generation_ = 0;    // increased by a reset or by turning collection off
    bool dropLogged_ = false;
    bool failureLogged_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pavlune
