#include "analytics/AppAnalytics.h"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "settings/ApplicationFolders.h"
#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "UniqueFd.h"
#include "settings/UserDefaults.h"
#include "analytics/AnalyticsNetworkMonitor.h"
#include "analytics/AnalyticsText.h"

namespace pavlune {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxPendingFileBytes = 16 * 1024 * 1024;
constexpr std::size_t maxPropertyCharacters = 36;

std::optional<PendingAnalytics> decode(const Json& top) {
    if (!top.is_object()) return std::nullopt;
    const auto events = top.find("events");
    const auto properties = top.find("userProperties");
    if (events == top.end() || !events->is_array() || properties == top.end() || !properties->is_object())
        return std::nullopt;
    PendingAnalytics pending;
    for (const Json& entry : *events) {
        if (!entry.is_object()) return std::nullopt;
        const auto name = entry.find("name");
        const auto parameters = entry.find("parameters");
        if (name == entry.end() || !name->is_string() || parameters == entry.end() || !parameters->is_object())
            return std::nullopt;
        AnalyticsEvent::Parameters values;
        for (const auto& [key, value] : parameters->items()) {
            if (!value.is_string()) return std::nullopt;
            values.emplace(key, value.get<std::string>());
        }
        pending.events.emplace_back(name->get<std::string>(), std::move(values));
    }
    for (const auto& [key, value] : properties->items()) {
        if (value.is_null()) pending.userProperties[key] = std::nullopt;
        else if (value.is_string()) pending.userProperties[key] = value.get<std::string>();
        else return std::nullopt;
    }
    return pending;
}

Json encode(const PendingAnalytics& pending) {
    Json events = Json::array();
    for (const AnalyticsEvent& event : pending.events) {
        Json parameters = Json::object();
        for (const auto& [key, value] : event.parameters()) parameters[key] = value;
        events.push_back(Json{{"name", event.name()}, {"parameters", std::move(parameters)}});
    }
    Json properties = Json::object();
    for (const auto& [name, value] : pending.userProperties)
        properties[name] = value ? Json(*value) : Json(nullptr);
    return Json{{"events", std::move(events)}, {"userProperties", std::move(properties)}};
}

}  // namespace

std::string_view rawValue(AnalyticsConsent consent) {
    switch (consent) {
    case AnalyticsConsent::undecided: return "undecided";
    case AnalyticsConsent::granted: return "granted";
    case AnalyticsConsent::denied: return "denied";
    }
    return {};
}

template <>
std::optional<AnalyticsConsent> fromRawValue(std::string_view raw) {
    for (const AnalyticsConsent value :
         {AnalyticsConsent::undecided, AnalyticsConsent::granted, AnalyticsConsent::denied}) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

struct AnalyticsConsentStore::Writes {
    std::mutex lock;
    // The next step: bytes to write, or nothing to delete the file; no step while `queued` is
    // false.
    bool queued = false;
    std::optional<std::string> bytes;
    // What the file holds once every queued step has run.
    PendingAnalytics latest;
    bool running = false;
    // The file as the worker last wrote it, so an unchanged file is not parsed again for every
    // queued event; any other writer changes the identity and the file is read afresh.
    std::optional<std::pair<FileIdentity, PendingAnalytics>> lastWritten;
};

AnalyticsConsentStore::AnalyticsConsentStore(std::shared_ptr<UserDefaults> defaults, fs::path url)
    : defaults_(std::move(defaults)), url_(std::move(url)), writes_(std::make_shared<Writes>()),
      worker_(std::make_unique<QThreadPool>()) {
    worker_->setMaxThreadCount(1);
}

AnalyticsConsentStore::~AnalyticsConsentStore() { worker_->waitForDone(); }

fs::path AnalyticsConsentStore::defaultURL() { return ApplicationFolders::data() / "pending-analytics.json"; }

AnalyticsConsent AnalyticsConsentStore::consent() const {
    const std::optional<std::string> stored = defaults_->stringValue(consentKey);
    if (stored == "granted") return AnalyticsConsent::granted;
    if (stored == "denied") return AnalyticsConsent::denied;
    return AnalyticsConsent::undecided;
}

void AnalyticsConsentStore::setConsent(AnalyticsConsent consent) {
    defaults_->setString(consentKey, rawValue(consent));
}

std::optional<AnalyticsConsentStore::FileIdentity> AnalyticsConsentStore::identity() const {
    struct stat info {};
    if (::stat(url_.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

namespace {
bool sameFile(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
}  // namespace

PendingAnalytics AnalyticsConsentStore::load() const {
    {
        const std::lock_guard guard(writes_->lock);
        // Not on disk yet: what the queued steps will leave there.
        if (writes_->queued || writes_->running) return writes_->latest;
        if (writes_->lastWritten) {
            const std::optional<FileIdentity> now = identity();
            const FileIdentity& then = writes_->lastWritten->first;
            if (now && now->device == then.device && now->inode == then.inode && now->size == then.size &&
                sameFile(now->modified, then.modified)) {
                return writes_->lastWritten->second;
            }
            writes_->lastWritten.reset();
        }
    }
    const UniqueFd fd(::open(url_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    try {
        const std::string bytes = readAll(fd.get(), maxPendingFileBytes, "pending analytics");
        return decode(json::parse(bytes, json::TopLevel::object)).value_or(PendingAnalytics{});
    } catch (const std::exception&) {
        return {};
    }
}

void AnalyticsConsentStore::save(const PendingAnalytics& pending) const {
    std::string bytes;
    try {
        bytes = encode(pending).dump();
    } catch (const std::exception&) {
        return;  // analytics are best effort
    }
    {
        const std::lock_guard guard(writes_->lock);
        writes_->queued = true;
        writes_->bytes = std::move(bytes);
        writes_->latest = pending;
    }
    startWorker();
}

void AnalyticsConsentStore::clear() const {
    {
        const std::lock_guard guard(writes_->lock);
        writes_->queued = true;
        writes_->bytes.reset();
        writes_->latest = {};
    }
    startWorker();
}

void AnalyticsConsentStore::startWorker() const {
    {
        const std::lock_guard guard(writes_->lock);
        if (writes_->running) return;  // the running worker takes the step
        writes_->running = true;
    }
    // Only the latest step is kept: an older save that never reached the disk is replaced whole.
    worker_->start([writes = writes_, url = url_] {
        for (;;) {
            std::optional<std::string> bytes;
            PendingAnalytics written;
            {
                const std::lock_guard guard(writes->lock);
                if (!writes->queued) {
                    writes->running = false;
                    return;
                }
                writes->queued = false;
                bytes = std::move(writes->bytes);
                writes->bytes.reset();
                written = writes->latest;
                writes->lastWritten.reset();
            }
            std::optional<std::pair<FileIdentity, PendingAnalytics>> result;
            std::error_code error;
            if (!bytes) {
                fs::remove(url, error);
                continue;
            }
            fs::create_directories(url.parent_path(), error);
            if (error) continue;
            try {
                writeFileAtomically(url, *bytes);
                struct stat info {};
                if (::stat(url.c_str(), &info) == 0)
                    result.emplace(FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim}, std::move(written));
            } catch (const std::exception&) {
                // Analytics are best effort; the next save tries again.
            }
            const std::lock_guard guard(writes->lock);
            if (!writes->queued) writes->lastWritten = std::move(result);
        }
    });
}

QCoro::Task<> AnalyticsConsentStore::written() const {
    // The worker runs one task at a time: this one ends after every step queued before it.
    QFuture<void> done = QtConcurrent::run(worker_.get(), [] {});
    co_await done;
}

void AnalyticsConsentStore::waitForWrites() const { worker_->waitForDone(); }

AppAnalytics::AppAnalytics() = default;

AppAnalytics::AppAnalytics(std::unique_ptr<NetworkReachability> network)
    : monitor_(std::make_unique<AnalyticsNetworkMonitor>(*this, std::move(network))) {}

AppAnalytics::~AppAnalytics() = default;

AppAnalytics& AppAnalytics::shared() {
    static AppAnalytics instance(NetworkReachability::system());
    return instance;
}

void AppAnalytics::setSink(std::shared_ptr<AnalyticsSink> sink) {
    std::shared_ptr<AnalyticsConsentStore> store;
    AnalyticsConsent consent = AnalyticsConsent::granted;
    {
        const std::lock_guard guard(lock_);
        sink_ = sink;
        sentErrors_.clear();
        store = consentStore_;
        if (store) consent = store->consent();
    }
    if (!sink || !store) return;
    sink->consentChanged(consent);
    if (consent == AnalyticsConsent::granted) flushPending();
}

void AppAnalytics::enableConsent(std::shared_ptr<AnalyticsConsentStore> store) {
    const std::lock_guard guard(lock_);
    consentStore_ = std::move(store);
}

AnalyticsConsent AppAnalytics::consent() const {
    const std::lock_guard guard(lock_);
    return consentStore_ ? consentStore_->consent() : AnalyticsConsent::granted;
}

bool AppAnalytics::needsConsentDecision() const {
    const std::lock_guard guard(lock_);
    return consentStore_ && consentStore_->consent() == AnalyticsConsent::undecided;
}

void AppAnalytics::setConsent(AnalyticsConsent consent) {
    std::shared_ptr<AnalyticsSink> sink;
    {
        const std::lock_guard guard(lock_);
        if (consentStore_) {
            consentStore_->setConsent(consent);
            if (consent == AnalyticsConsent::denied) consentStore_->clear();
            sink = sink_;
        }
    }
    if (sink) sink->consentChanged(consent);
    if (consent == AnalyticsConsent::granted) flushPending();
}

bool AppAnalytics::isOnline() const {
    const std::lock_guard guard(lock_);
    return online_;
}

void AppAnalytics::setOnline(bool online) {
    const std::lock_guard guard(lock_);
    online_ = online;
}

std::shared_ptr<AnalyticsSink> AppAnalytics::sinkOrKeep(const std::function<bool(PendingAnalytics&)>& keep) {
    const std::lock_guard guard(lock_);
    if (!sink_) return nullptr;
    const AnalyticsConsent consent = consentStore_ ? consentStore_->consent() : AnalyticsConsent::granted;
    if (consent == AnalyticsConsent::denied) return nullptr;
    if (consent == AnalyticsConsent::undecided) {
        PendingAnalytics pending = consentStore_->load();
        if (keep(pending)) consentStore_->save(pending);
        return nullptr;
    }
    return sink_;
}

void AppAnalytics::log(const AnalyticsEvent& event) {
    const auto sink = sinkOrKeep([&](PendingAnalytics& pending) {
        if (pending.events.size() >= AnalyticsConsentStore::maxPendingEvents) return false;
        pending.events.push_back(event);
        return true;
    });
    if (sink) sink->logEvent(event.name(), event.parameters());
}

void AppAnalytics::set(AnalyticsUserProperty property, std::optional<std::string> value) {
    if (value) value = AnalyticsText::prefixGraphemes(*value, maxPropertyCharacters);
    const std::string name(rawValue(property));
    const auto sink = sinkOrKeep([&](PendingAnalytics& pending) {
        pending.userProperties[name] = value;
        return true;
    });
    if (sink) sink->setUserProperty(value, name);
}

void AppAnalytics::logError(AnalyticsErrorContext context, const std::exception& error) {
    const AnalyticsEvent event = AnalyticsEvent::appError(context, error, isOnline());
    std::string signature;
    for (const auto& [key, value] : event.parameters()) {
        if (!signature.empty()) signature += '&';
        signature += key + "=" + value;
    }
    {
        const std::lock_guard guard(lock_);
        if (!sink_) return;
        if (consentStore_ && consentStore_->consent() == AnalyticsConsent::denied) return;
        if (sentErrors_.count(signature) || sentErrors_.size() >= maxSentErrors) return;
        sentErrors_.insert(signature);
    }
    log(event);
}

void AppAnalytics::flushPending() {
    std::shared_ptr<AnalyticsSink> sink;
    PendingAnalytics pending;
    {
        const std::lock_guard guard(lock_);
        if (!sink_ || !consentStore_ || consentStore_->consent() != AnalyticsConsent::granted) return;
        pending = consentStore_->load();
        consentStore_->clear();
        sink = sink_;
    }
    // std::map keeps the properties sorted by name.
    for (const auto& [name, value] : pending.userProperties) sink->setUserProperty(value, name);
    for (const AnalyticsEvent& event : pending.events) sink->logEvent(event.name(), event.parameters());
}

}  // namespace pavlune
