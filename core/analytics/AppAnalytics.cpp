#include "analytics/AppAnalytics.h"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "ApplicationFolders.h"
#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "UniqueFd.h"
#include "UserDefaults.h"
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

AnalyticsConsentStore::AnalyticsConsentStore(std::shared_ptr<UserDefaults> defaults, fs::path url)
    : defaults_(std::move(defaults)), url_(std::move(url)) {}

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
    if (lastWritten_) {
        const std::optional<FileIdentity> now = identity();
        const FileIdentity& then = lastWritten_->first;
        if (now && now->device == then.device && now->inode == then.inode && now->size == then.size &&
            sameFile(now->modified, then.modified)) {
            return lastWritten_->second;
        }
        lastWritten_.reset();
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
    std::error_code error;
    fs::create_directories(url_.parent_path(), error);
    if (error) return;
    try {
        writeFileAtomically(url_, encode(pending).dump());
        lastWritten_.reset();
        if (const std::optional<FileIdentity> written = identity()) lastWritten_.emplace(*written, pending);
    } catch (const std::exception&) {
        // Analytics are best effort; the next save tries again.
    }
}

void AnalyticsConsentStore::clear() const {
    lastWritten_.reset();
    std::error_code ignored;
    fs::remove(url_, ignored);
}

AppAnalytics& AppAnalytics::shared() {
    static AppAnalytics instance;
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
