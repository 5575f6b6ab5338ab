#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/APIError.h"
#include "Json.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "settings/UserDefaults.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"

using namespace pavlune;
using Call = RecordingAnalyticsSink::Call;

namespace {

namespace fs = std::filesystem;

AnalyticsEvent numbered(int n) { return AnalyticsEvent("e", {{"n", std::to_string(n)}}); }

// A dispatcher with a consent store over real files in a fresh folder.
class AppAnalyticsTest : public testing::Test {
protected:
    AppAnalyticsTest() { analytics.enableConsent(store); }

    Json pendingFile() const { return json::parse(readTextFile(pendingPath), json::TopLevel::object); }
    std::vector<Call> calls(Call::Kind kind) const {
        std::vector<Call> result;
        for (const Call& call : sink->calls())
            if (call.kind == kind) result.push_back(call);
        return result;
    }

    TestFolder folder;
    fs::path pendingPath = folder.path() / "data" / "Pavlune" / "pending-analytics.json";
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(folder.path() / "config" / "Pavlune" / "Pavlune.conf");
    std::shared_ptr<AnalyticsConsentStore> store = std::make_shared<AnalyticsConsentStore>(defaults, pendingPath);
    std::shared_ptr<RecordingAnalyticsSink> sink = std::make_shared<RecordingAnalyticsSink>();
    AppAnalytics analytics;
};

TEST(AppAnalyticsWithoutStore, EverythingGoesStraightToTheSink) {
    AppAnalytics analytics;
    auto sink = std::make_shared<RecordingAnalyticsSink>();
    analytics.log(AnalyticsEvent::login());  // no sink yet: lost
    analytics.setSink(sink);
    EXPECT_EQ(analytics.consent(), AnalyticsConsent::granted);
    EXPECT_FALSE(analytics.needsConsentDecision());
    analytics.setConsent(AnalyticsConsent::denied);
    EXPECT_EQ(analytics.consent(), AnalyticsConsent::granted);
    analytics.log(AnalyticsEvent::logout());
    analytics.set(AnalyticsUserProperty::locale, "fr");
    const std::vector<Call> calls = sink->calls();
    ASSERT_EQ(calls.size(), 2u) << "no consent calls without a store, and the event before the sink is lost";
    EXPECT_EQ(calls[0].name, "logout");
    EXPECT_EQ(calls[1].name, "app_locale");
    EXPECT_EQ(calls[1].value, "fr");
}

TEST_F(AppAnalyticsTest, StoredConsentIsReadOnEveryAccess) {
    EXPECT_TRUE(analytics.needsConsentDecision());
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, AnalyticsConsent>>{
             {"granted", AnalyticsConsent::granted},
             {"denied", AnalyticsConsent::denied},
             {"Granted", AnalyticsConsent::undecided},
             {"yes", AnalyticsConsent::undecided}}) {
        defaults->setString("analyticsConsent", stored);
        EXPECT_EQ(analytics.consent(), expected) << stored;
        EXPECT_EQ(analytics.needsConsentDecision(), expected == AnalyticsConsent::undecided) << stored;
    }
}

TEST_F(AppAnalyticsTest, UndecidedQueuesAtMost500ThenGrantSendsPropertiesSortedThenEvents) {
    analytics.setSink(sink);
    for (int i = 0; i < 501; ++i) analytics.log(numbered(i));
    analytics.set(AnalyticsUserProperty::notificationsEnabled, "true");
    analytics.set(AnalyticsUserProperty::documentCount, std::nullopt);
    analytics.set(AnalyticsUserProperty::locale, "de");
    store->waitForWrites();
    ASSERT_TRUE(fs::exists(pendingPath));
    const Json file = pendingFile();
    EXPECT_EQ(file.at("events").size(), 500u);
    EXPECT_EQ(file.at("events").back().at("parameters").at("n"), "499");
    EXPECT_TRUE(file.at("userProperties").at("user_doc_count").is_null());
    EXPECT_EQ(calls(Call::Kind::event).size(), 0u);

    analytics.setConsent(AnalyticsConsent::granted);
    store->waitForWrites();
    EXPECT_FALSE(fs::exists(pendingPath));
    EXPECT_EQ(defaults->stringValue("analyticsConsent"), "granted");
    const std::vector<Call> all = sink->calls();
    ASSERT_EQ(all.size(), 2u + 3u + 500u);  // consent at setSink and at setConsent, properties, events
    EXPECT_EQ(all[0].name, "undecided");
    EXPECT_EQ(all[1].name, "granted");
    EXPECT_EQ(all[2].name, "app_locale");
    EXPECT_EQ(all[2].value, "de");
    EXPECT_EQ(all[3].name, "notifications_enabled");
    EXPECT_EQ(all[4].name, "user_doc_count");
    EXPECT_EQ(all[4].value, std::nullopt);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(all[5 + i].kind, Call::Kind::event);
        EXPECT_EQ(all[5 + i].parameters.at("n"), std::to_string(i));
    }
}

TEST_F(AppAnalyticsTest, DenyingDeletesThePendingFileAndDropsWhatFollows) {
    analytics.setSink(sink);
    analytics.log(AnalyticsEvent::login());
    store->waitForWrites();
    ASSERT_TRUE(fs::exists(pendingPath));
    analytics.setConsent(AnalyticsConsent::denied);
    store->waitForWrites();
    EXPECT_FALSE(fs::exists(pendingPath));
    analytics.log(AnalyticsEvent::logout());
    analytics.set(AnalyticsUserProperty::locale, "de");
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    store->waitForWrites();
    EXPECT_FALSE(fs::exists(pendingPath));
    EXPECT_TRUE(calls(Call::Kind::event).empty());
    EXPECT_TRUE(calls(Call::Kind::property).empty());
}

TEST_F(AppAnalyticsTest, GrantWithoutSinkKeepsTheFileUntilASinkArrives) {
    auto first = std::make_shared<RecordingAnalyticsSink>();
    analytics.setSink(first);
    analytics.log(AnalyticsEvent::login());
    analytics.setSink(nullptr);
    analytics.setConsent(AnalyticsConsent::granted);
    store->waitForWrites();
    EXPECT_TRUE(fs::exists(pendingPath));
    analytics.setSink(sink);
    store->waitForWrites();
    EXPECT_FALSE(fs::exists(pendingPath));
    const std::vector<Call> all = sink->calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "granted");
    EXPECT_EQ(all[1].name, "login");
}

TEST_F(AppAnalyticsTest, DamagedPendingFileReadsAsEmptyAndIsReplaced) {
    analytics.setSink(sink);
    for (const std::string damaged : {"{", "[]", R"({"events": []})", R"({"events": [{"name": 1, "parameters": {}}], "userProperties": {}})",
                                      R"({"events": [], "userProperties": {"a": 3}})"}) {
        store->waitForWrites();
        fs::create_directories(pendingPath.parent_path());
        writeTextFile(pendingPath, damaged);
        analytics.log(AnalyticsEvent::login());
        store->waitForWrites();
        const Json file = pendingFile();
        EXPECT_EQ(file.at("events").size(), 1u) << damaged;
        EXPECT_TRUE(file.at("userProperties").empty()) << damaged;
    }
}

TEST_F(AppAnalyticsTest, PropertyValueIsCutTo36Characters) {
    defaults->setString("analyticsConsent", "granted");
    analytics.setSink(sink);
    analytics.set(AnalyticsUserProperty::locale, std::string(40, 'z'));
    analytics.set(AnalyticsUserProperty::locale, "https://example.com/kept-as-is");
    const std::vector<Call> properties = calls(Call::Kind::property);
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].value, std::string(36, 'z'));
    EXPECT_EQ(properties[1].value, "https://example.com/kept-as-is") << "properties are cut, not cleaned";
}

TEST_F(AppAnalyticsTest, EachDistinctErrorIsSentOncePerSink) {
    defaults->setString("analyticsConsent", "denied");
    analytics.setSink(sink);
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    defaults->setString("analyticsConsent", "granted");
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());  // not remembered while denied
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    analytics.setOnline(false);
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());  // is_online differs
    EXPECT_EQ(calls(Call::Kind::event).size(), 2u);

    for (int status = 400; status < 440; ++status)
        analytics.logError(AnalyticsErrorContext::rename, APIError::http(status, std::nullopt));
    analytics.setOnline(true);
    for (int status = 400; status < 440; ++status)
        analytics.logError(AnalyticsErrorContext::rename, APIError::http(status, std::nullopt));
    EXPECT_EQ(calls(Call::Kind::event).size(), 30u);

    analytics.setSink(sink);
    analytics.logError(AnalyticsErrorContext::download, APIError::throttled());
    EXPECT_EQ(calls(Call::Kind::event).size(), 31u);
    EXPECT_EQ(calls(Call::Kind::event).back().parameters.at("error_status"), "429");
}

TEST_F(AppAnalyticsTest, ConcurrentEventsWithAGrantMidwayArriveExactlyOnce) {
    constexpr int threads = 8;
    constexpr int perThread = 1000;
    constexpr int beforeGrant = 30;
    // No thread runs ahead of the grant by more than this, so at most 480 events wait and none
    // is dropped for a full file, however the threads are scheduled.
    constexpr int mostBeforeGrant = 60;
    analytics.setSink(sink);
    std::latch queued(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                if (i == mostBeforeGrant) {
                    while (analytics.consent() != AnalyticsConsent::granted) std::this_thread::yield();
                }
                analytics.log(AnalyticsEvent("e", {{"n", std::to_string(t * perThread + i)}}));
                if (i == beforeGrant - 1) queued.count_down();
            }
        });
    }
    queued.wait();
    analytics.setConsent(AnalyticsConsent::granted);
    for (std::thread& worker : workers) worker.join();

    std::map<std::string, int> seen;
    for (const Call& call : calls(Call::Kind::event)) ++seen[call.parameters.at("n")];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
    for (const auto& [n, count] : seen) EXPECT_EQ(count, 1) << n;
    store->waitForWrites();
    EXPECT_FALSE(fs::exists(pendingPath));
}

}  // namespace
