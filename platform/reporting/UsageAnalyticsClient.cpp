/*
 * Queues events and user properties under one lock and posts them as a form body, one request at a
 * time. Recording only appends to the queue; the timer, or a queued call once a batch is full,
 * runs sendIfDue on the owning thread, which copies the queue into a body and hands it to send.
 * Events leave the queue only after a 2xx answer, so a failed request keeps them for another try.
 * A generation number, raised by a reset or by turning collection off, tells a finished request
 * whether the queue it copied is still the current one.
 */
#include "UsageAnalyticsClient.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include "settings/ApplicationFolders.h"
#include "AtomicFile.h"
#include "DiagnosticLog.h"
#include "Json.h"

namespace pavlune {

namespace {

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool validSettings(const UsageAnalyticsClient::Settings& settings) {
    // The key is public, but the events are the user's: never over plain HTTP.
    return !settings.appKey.empty() && settings.serverURL.isValid() && !settings.serverURL.host().isEmpty() &&
           settings.serverURL.scheme() == QLatin1String("https");
}

// The encoder refuses text that is not UTF-8; such bytes become U+FFFD as they are recorded, so
// one bad value never blocks the queue.
std::string cleanText(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (bytes.isValidUtf8()) return text;
    return QString::fromUtf8(bytes).toStdString();
}

// Two keys that differ only in invalid bytes become one, and the later in map order wins: "k\x80"
// and "k\x81" both turn into "k" plus U+FFFD, with the value of "k\x81".
std::map<std::string, std::string> cleanSegmentation(const std::map<std::string, std::string>& segmentation) {
    std::map<std::string, std::string> clean;
    for (const auto& [key, value] : segmentation) clean[cleanText(key)] = cleanText(value);
    return clean;
}

// Only the value is encoded, so the name must be plain text. Encoding keeps '&', '=' and '+'
// inside the JSON from splitting the form: "a&b" goes as "a%26b".
void addField(QByteArray& body, const char* name, const std::string& value) {
    if (!body.isEmpty()) body += '&';
    body += name;
    body += '=';
    body += QByteArray::fromStdString(value).toPercentEncoding();
}

}  // namespace

UsageAnalyticsClient::Settings UsageAnalyticsClient::buildSettings() {
    return Settings{QUrl(QStringLiteral(PAVLUNE_USAGE_ANALYTICS_URL), QUrl::StrictMode), PAVLUNE_USAGE_ANALYTICS_APP_KEY};
}

std::filesystem::path UsageAnalyticsClient::defaultDeviceIDFile() {
    return ApplicationFolders::data() / "analytics-device-id";
}

UsageAnalyticsClient::UsageAnalyticsClient(Settings settings, std::shared_ptr<HTTPTransport> transport,
                                           DiagnosticLog& log)
    : UsageAnalyticsClient(std::move(settings), std::move(transport), log, Options{}) {}

UsageAnalyticsClient::UsageAnalyticsClient(Settings settings, std::shared_ptr<HTTPTransport> transport,
                                           DiagnosticLog& log, Options options)
    : settings_(std::move(settings)),
      configured_(validSettings(settings_)),
      transport_(std::move(transport)),
      log_(log),
      options_([&] {
          if (options.deviceIDFile.empty()) options.deviceIDFile = defaultDeviceIDFile();
          // A batch size of 0 would count an empty queue as full, and each accepted request would
          // start another at once.
          if (options.batchSize == 0) options.batchSize = 1;
          return options;
      }()),
      context_(std::make_unique<QObject>()),
      writer_(std::make_unique<QThreadPool>()) {
    writer_->setMaxThreadCount(1);
    if (!configured_) return;
    // Needs writer_ and options_, since a new id is written to the file at once. No lock is taken:
    // no other thread can know the client yet. Without valid settings the id stays empty and no
    // file is made.
    deviceID_ = loadOrCreateDeviceID();
    timer_ = new QTimer(context_.get());
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { sendIfDueFromSlot(false); });
    timer_->start(options_.period);
}

// The write tasks hold a plain pointer to the log, so the log must outlive the client.
UsageAnalyticsClient::~UsageAnalyticsClient() { writer_->waitForDone(); }

std::string UsageAnalyticsClient::newDeviceID() {
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // Written on the client's own worker, in the order made, so the caller never waits for the
    // disk; the id is in use at once.
    DiagnosticLog* const log = &log_;
    // The task works on copies and touches no member of the client.
    writer_->start([file = options_.deviceIDFile, id, log] {
        try {
            std::filesystem::create_directories(file.parent_path());
            writeFileAtomically(file, id + "\n");
        } catch (const std::exception& error) {
            // The id then lasts for this run only.
            log->write("app.log", "Cannot store the analytics device id", &error);
        }
    });
    return id;
}

void UsageAnalyticsClient::waitForWrites() { writer_->waitForDone(); }

std::string UsageAnalyticsClient::loadOrCreateDeviceID() {
    std::ifstream file(options_.deviceIDFile);
    std::string line;
    // The id has 36 characters, 32 hex digits and four hyphens; getline has already taken off the
    // newline. A missing, empty or damaged file leads to a new id that replaces it, and so does an
    // id in braces, which has 38.
    if (file && std::getline(file, line) && line.size() == 36 &&
        !QUuid::fromString(QString::fromStdString(line)).isNull()) {
        return line;
    }
    return newDeviceID();
}

void UsageAnalyticsClient::recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation) {
    if (!configured_) return;
    bool full = false;
    {
        const std::lock_guard guard(lock_);
        if (!enabled_) return;
        events_.push_back(Event{cleanText(key), cleanSegmentation(segmentation), nowMilliseconds()});
        if (events_.size() > options_.maxQueuedEvents) {
            events_.pop_front();
            // The oldest events are the ones a running request holds, so its count shrinks with
            // them. With a cap of 5 and 5 in flight, a sixth event leaves 4 in flight; success
            // then erases those 4 and keeps the new one.
            if (inFlightEvents_ > 0) --inFlightEvents_;
            if (!dropLogged_) {
                dropLogged_ = true;
                log_.write("app.log", "Analytics events dropped: more than " +
                                          std::to_string(options_.maxQueuedEvents) + " waiting");
            }
        }
        // Only events outside the running request count towards a batch. The in-flight count never
        // exceeds the queue's size, so the subtraction cannot wrap.
        full = events_.size() - inFlightEvents_ >= options_.batchSize;
    }
    if (full) QMetaObject::invokeMethod(context_.get(), [this] { sendIfDueFromSlot(true); }, Qt::QueuedConnection);
}

void UsageAnalyticsClient::setUserProperty(const std::string& name, const std::optional<std::string>& value) {
    if (!configured_) return;
    const std::lock_guard guard(lock_);
    if (!enabled_) return;
    // A cleared property stays in the map as "", because erasing the entry would leave nothing to
    // tell the server.
    properties_[cleanText(name)] = cleanText(value.value_or(std::string()));
}

void UsageAnalyticsClient::setCollectionEnabled(bool enabled) {
    const std::lock_guard guard(lock_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) {
        // sending_ is left alone, since the request still runs: turning collection on again must
        // not start a second one beside it.
        ++generation_;
        events_.clear();
        properties_.clear();
        inFlightEvents_ = 0;
    }
}

bool UsageAnalyticsClient::isCollectionEnabled() const {
    const std::lock_guard guard(lock_);
    return enabled_;
}

void UsageAnalyticsClient::resetStoredData() {
    if (!configured_) return;
    const std::string id = newDeviceID();
    const std::lock_guard guard(lock_);
    // The queue and the id change under one lock, the same one sendIfDue holds while it builds a
    // body, so old events never go out under the new id.
    ++generation_;
    events_.clear();
    properties_.clear();
    inFlightEvents_ = 0;
    deviceID_ = id;
}

std::string UsageAnalyticsClient::deviceID() const {
    const std::lock_guard guard(lock_);
    return deviceID_;
}

void UsageAnalyticsClient::sendIfDueFromSlot(bool onlyFull) noexcept {
    // An exception out of a slot would end the application; the batch waits for the next tick.
    try {
        sendIfDue(onlyFull);
    } catch (const std::exception& error) {
        log_.write("app.log", "Cannot send analytics", &error);
    } catch (...) {
        log_.write("app.log", "Cannot send analytics");
    }
}

void UsageAnalyticsClient::sendIfDue(bool onlyFull) {
    QByteArray body;
    std::size_t count = 0;
    std::map<std::string, std::string> properties;
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(lock_);
        if (!enabled_ || sending_) return;
        // Properties alone are enough for a timer tick, but not for a full-batch call. Whatever
        // passes takes the whole queue: 45 waiting events go in one body, not in batches of 20.
        if (onlyFull ? events_.size() < options_.batchSize : events_.empty() && properties_.empty()) return;

        Json events = Json::array();
        for (const Event& event : events_) {
            events.push_back({{"key", event.key},
                              {"count", 1},
                              {"segmentation", event.segmentation},
                              {"timestamp", event.timestamp}});
        }
        addField(body, "app_key", settings_.appKey);
        addField(body, "device_id", deviceID_);
        addField(body, "timestamp", std::to_string(nowMilliseconds()));
        if (!events_.empty()) addField(body, "events", events.dump());
        if (!properties_.empty()) addField(body, "user_details", Json{{"custom", properties_}}.dump());
        count = events_.size();
        properties = properties_;
        generation = generation_;
        // Set only after the body is built: if the encoder throws, nothing is marked as sent and a
        // later tick can try again.
        sending_ = true;
        inFlightEvents_ = count;
    }
    // Called without the lock, because send takes it again and the mutex is not recursive.
    send(std::move(body), std::move(properties), generation);
}

QCoro::Task<> UsageAnalyticsClient::send(QByteArray body, std::map<std::string, std::string> properties,
                                         std::uint64_t generation) {
    // The client may be destroyed during the wait. The coroutine therefore keeps its own transport
    // and takes its arguments by value, and after the wait it checks this pointer before it
    // touches a member.
    const std::weak_ptr<int> alive = alive_;
    const std::shared_ptr<HTTPTransport> transport = transport_;
    HTTPRequest request;
    request.method = "POST";
    request.url = settings_.serverURL;
    // One trailing slash is dropped first, so both "/stats" and "/stats/" give "/stats/i".
    request.url.setPath(request.url.path().chopped(request.url.path().endsWith('/') ? 1 : 0) + "/i");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);

    std::optional<std::string> failure;
    try {
        const HTTPResponse response = co_await transport->data(std::move(request));
        if (response.status < 200 || response.status > 299) failure = "status=" + std::to_string(response.status);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!alive.lock()) co_return;

    bool more = false;
    {
        const std::lock_guard guard(lock_);
        sending_ = false;
        const std::size_t sent = inFlightEvents_;
        inFlightEvents_ = 0;
        if (generation != generation_) {
            // Reset or switched off meanwhile: what was sent belonged to the old state.
        } else if (failure) {
            if (!failureLogged_) {
                failureLogged_ = true;
                log_.write("app.log", "Cannot send analytics, will retry: " + *failure);
            }
        } else {
            failureLogged_ = false;
            // Events recorded during the request sit behind the sent ones and stay.
            events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(sent, events_.size())));
            if (events_.size() < options_.maxQueuedEvents) dropLogged_ = false;
            for (const auto& [name, value] : properties) {
                const auto it = properties_.find(name);
                // A property changed during the request stays: if "jp" was sent and the value is
                // now "us", "us" still has to go.
                if (it != properties_.end() && it->second == value) properties_.erase(it);
            }
            // Stays false after a failure, so a server that refuses is not asked again in a tight
            // loop.
            more = events_.size() >= options_.batchSize;
        }
    }
    if (more) sendIfDue(true);
}

}  // namespace pavlune
