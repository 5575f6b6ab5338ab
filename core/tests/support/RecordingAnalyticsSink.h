#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AppAnalytics.h"

namespace pavlune {

// A sink that keeps everything it is handed, in order.
class RecordingAnalyticsSink : public AnalyticsSink {
public:
    struct Call {
        enum class Kind { event, property, consent } kind;
        std::string name;  // event or property name; the consent's raw value
        AnalyticsEvent::Parameters parameters;
        std::optional<std::string> value;
    };

    void logEvent(const std::string& name, const AnalyticsEvent::Parameters& parameters) override {
        const std::lock_guard guard(lock_);
        calls_.push_back({Call::Kind::event, name, parameters, std::nullopt});
    }
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override {
        const std::lock_guard guard(lock_);
        calls_.push_back({Call::Kind::property, name, {}, value});
    }
    void consentChanged(AnalyticsConsent consent) override {
        const std::lock_guard guard(lock_);
        calls_.push_back({Call::Kind::consent, std::string(rawValue(consent)), {}, std::nullopt});
    }

    std::vector<Call> calls() const {
        const std::lock_guard guard(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

}  // namespace pavlune
