#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/AnalyticsNetworkMonitor.h"
#include "analytics/AnalyticsText.h"
#include "analytics/AppAnalytics.h"
#include "api/APIError.h"
#include "RecordingAnalyticsSink.h"

using namespace pavlune;
using Reachability = NetworkReachability::Reachability;

namespace {

// The network as the test says it is.
class ScriptedReachability final : public NetworkReachability {
public:
    explicit ScriptedReachability(Reachability initial, std::function<void(Reachability)>*& change)
        : value_(initial) {
        change = &callback_;
    }
    Reachability reachability() const override { return value_; }
    void setOnChange(std::function<void(Reachability)> callback) override { callback_ = std::move(callback); }

private:
    Reachability value_;
    std::function<void(Reachability)> callback_;
};

}  // namespace

TEST(AnalyticsNetworkMonitor, OnlyADisconnectedNetworkIsOffline) {
    AppAnalytics analytics;
    std::function<void(Reachability)>* change = nullptr;
    const AnalyticsNetworkMonitor monitor(
        analytics, std::make_unique<ScriptedReachability>(Reachability::Disconnected, change));
    EXPECT_FALSE(analytics.isOnline());

    const std::vector<std::pair<Reachability, bool>> cases = {
        {Reachability::Online, true},  {Reachability::Disconnected, false}, {Reachability::Unknown, true},
        {Reachability::Disconnected, false}, {Reachability::Local, true},  {Reachability::Site, true},
    };
    for (const auto& [value, online] : cases) {
        (*change)(value);
        EXPECT_EQ(analytics.isOnline(), online) << static_cast<int>(value);
    }

}

TEST(AnalyticsNetworkMonitor, WithoutABackendStaysOnline) {
    AppAnalytics analytics;
    std::function<void(Reachability)>* change = nullptr;
    const AnalyticsNetworkMonitor monitor(analytics,
                                          std::make_unique<ScriptedReachability>(Reachability::Unknown, change));
    EXPECT_TRUE(analytics.isOnline());
}

// The dispatcher made with a network watches it from the start: the error events say what the
// last report said.
TEST(AnalyticsNetworkMonitor, TheDispatchersNetworkSetsWhatTheNextErrorEventSays) {
    std::function<void(Reachability)>* change = nullptr;
    AppAnalytics analytics(std::make_unique<ScriptedReachability>(Reachability::Online, change));
    auto sink = std::make_shared<RecordingAnalyticsSink>();
    analytics.setSink(sink);
    const auto lastIsOnline = [&sink] { return sink->calls().back().parameters.at("is_online"); };

    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    EXPECT_EQ(lastIsOnline(), "true");
    (*change)(Reachability::Disconnected);
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    EXPECT_EQ(lastIsOnline(), "false");
    EXPECT_EQ(sink->calls().back().parameters.at("error_kind"), "offline");
    (*change)(Reachability::Online);
    analytics.logError(AnalyticsErrorContext::printUpload, APIError::throttled());
    EXPECT_EQ(lastIsOnline(), "true");
    EXPECT_EQ(sink->calls().size(), 3u);
}

TEST(AnalyticsText, ScrubGivesUpOnPathologicalTextInsteadOfHanging) {
    // Every letter starts a URL or token match that runs to the end before failing: a square of
    // the length in steps without the engine's limit.
    EXPECT_EQ(AnalyticsText::scrub(std::string(200000, 'a')), "[x]");
    EXPECT_EQ(AnalyticsText::scrub(std::string(200000, '7') + "x"), "[x]");

    // Long ordinary text is cleaned as usual.
    std::string words;
    for (int i = 0; i < 20000; ++i) words += "word ";
    EXPECT_EQ(AnalyticsText::scrub(words), words);
    EXPECT_EQ(AnalyticsText::scrub(words + "/home/alice/x"), words + "[x]");
}
