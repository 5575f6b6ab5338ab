/*
 * Takes EulaAgreementManager through sign-in, sync, sign-out, asking and account deletion, with
 * the real client talking to a FakeService. An acceptance is stored in the preferences, under the
 * account or as pending while signed out, and a sync then reads the service's record and posts the
 * acceptance if the service has none. The fixture's callbacks note questions, errors and changes
 * in members that the tests inspect. Routes and tokens must be set before the call that uses them.
 * The work runs in coroutines, so a test has to run the event loop, through runTask or waitUntil,
 * before it looks at results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "settings/AppPreferences.h"
#include "DiagnosticLog.h"
#include "eula/EulaAgreementManager.h"
#include "FakeService.h"
#include "Gate.h"
#include "InMemoryTokenStore.h"
#include "Json.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "settings/UserDefaults.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Spins the event loop until `done` holds; false after `limit`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds succeeds without handling
    // an event.
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        // Replies and suspended coroutines move on only while events are handled; a plain sleep
        // here would block what is being waited for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The subject becomes the account id under which acceptances are stored. The unique parts make two
// token sets for one subject differ.
AuthTokens tokensFor(const std::string& subject) {
    return AuthTokens{makeJWT(subject, std::nullopt, unique("n")), unique("refresh-"), std::nullopt, std::nullopt};
}

// The manager with the real client against the stand-in, its own preferences, logs and
// dispatcher, and a script of the user's answers.
class EulaAgreementManagerTest : public testing::Test {
protected:
    EulaAgreementManagerTest() { analytics.setSink(sink); }

    // Destroys the manager while the client and the fixture's records stay; the next manager()
    // call builds a fresh pair.
    void dropManager() { manager_.reset(); }

    EulaAgreementManager& manager() {
        // Built on first use, so a test can prepare preferences, tokens and routes before the
        // manager reads them. Later calls return the same object, and references to it hold until
        // dropManager().
        if (!manager_) {
            client_ = serviceClient(service, store, log, 60s);
            manager_ = std::make_unique<EulaAgreementManager>(
                preferences, *client_, 1.0, log,
                [this]() -> QCoro::Task<bool> {
                    // Counted before the wait, so a window that is open but unanswered is already
                    // included.
                    ++asked;
                    // The window stays open until the test closes it, when it is given a gate.
                    if (window) co_await window->wait();
                    co_return agrees;
                },
                [this](const std::exception& error) { handledErrors.push_back(error.what()); }, analytics);
            // Set right after construction, so changes holds what happens from then on and not the
            // starting value.
            manager_->setOnTermsAcceptedChange([this](bool value) { changes.push_back(value); });
        }
        return *manager_;
    }

    std::vector<RecordedRequest> eulaRequests(const std::string& method) const {
        std::vector<RecordedRequest> result;
        for (const RecordedRequest& request : service.requests())
            if (request.path == "/users/eula" && request.method == method) result.push_back(request);
        return result;
    }
    std::string logText(const std::string& name) const { return readFile(folder.path() / name); }

    // Order matters: the log and defaults need the folder, and preferences needs defaults. Members
    // are destroyed in reverse, so the manager, declared last, goes before the client and
    // preferences it refers to.
    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    UserDefaults defaults{folder.path() / "Pavlune.conf"};
    AppPreferences preferences{defaults};
    std::shared_ptr<InMemoryTokenStore> store = std::make_shared<InMemoryTokenStore>();
    std::shared_ptr<RecordingAnalyticsSink> sink = std::make_shared<RecordingAnalyticsSink>();
    AppAnalytics analytics;
    bool agrees = true;
    int asked = 0;
    Gate* window = nullptr;
    std::vector<std::string> handledErrors;
    std::vector<bool> changes;

private:
    std::unique_ptr<APIClient> client_;
    std::unique_ptr<EulaAgreementManager> manager_;
};

}  // namespace

TEST_F(EulaAgreementManagerTest, AcceptanceBeforeSignInIsClaimedByTheAccountAndSentOnce) {
    // The first two reads find no agreement, which makes the sync go on to post.
    service.setRoutes({{"routes",
                        {{{"method", "GET"},
                          {"path", "/users/eula"},
                          {"responses",
                           {{{"json", Json::object()}}, {{"json", Json::object()}}, {{"json", {{"version", 1}}}}}}},
                         {{"method", "POST"},
                          {"path", "/users/eula"},
                          {"response", {{"json", {{"version", 1}, {"agreedAt", 1700000000000}}}}}}}}});
    EulaAgreementManager& eula = manager();
    EXPECT_FALSE(eula.termsAccepted());
    EXPECT_FALSE(eula.hasAnyAgreement());

    eula.accept();  // signed out: held for the next sign-in
    EXPECT_EQ(preferences.pendingEulaVersion(), 1.0);
    EXPECT_TRUE(preferences.termsAccepted());
    EXPECT_TRUE(eula.termsAccepted());
    EXPECT_FALSE(eula.isSyncing());
    ASSERT_EQ(sink->calls().size(), 1u);
    EXPECT_EQ(sink->calls()[0].name, "agree_eula");

    // The tokens must be saved first, because didSignIn() takes the account from them.
    store->save(tokensFor("account-a"));
    eula.didSignIn();
    // The acceptance is moved, not copied: were it still pending, the next account to sign in
    // would claim it too.
    EXPECT_EQ(preferences.eulaVersion("account-a"), 1.0);
    EXPECT_EQ(preferences.pendingEulaVersion(), std::nullopt);
    EXPECT_TRUE(eula.isSyncing());
    // Must start nothing; the request counts below would show a second run.
    eula.sync();  // one task at a time
    runTask(eula.waitForSync());
    EXPECT_TRUE(eula.synced());
    EXPECT_FALSE(eula.isSyncing());

    eula.sync();  // done until the next reset
    eula.refresh();
    eula.refresh();
    // The record is read once more just before the acceptance is sent.
    EXPECT_EQ(eulaRequests("GET").size(), 2u);
    const auto posts = eulaRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(json::parse(posts[0].body.toStdString(), json::TopLevel::object).at("version"), 1);
    // A single entry: sign-in, sync and refresh left the value true, and only a real change is
    // reported.
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_EQ(logText("api.log").find("Cannot sync"), std::string::npos);

    // Another account after the pending acceptance went to the first: not accepted.
    store->save(tokensFor("account-b"));
    service.setRoutes({{"routes", {{{"path", "/users/eula"}, {"response", {{"json", Json::object()}}}}}}});
    eula.didSignIn();
    EXPECT_FALSE(eula.termsAccepted());
    runTask(eula.waitForSync());
    EXPECT_TRUE(eula.synced());
    EXPECT_EQ(preferences.eulaVersion("account-b"), std::nullopt);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(EulaAgreementManagerTest, SignOutDuringSyncKeepsTheLateAnswerForTheFirstAccountOnly) {
    service.setRoutes({{"routes",
                        {{{"method", "GET"},
                          {"path", "/users/eula"},
                          {"response", {{"delay", 1.5}, {"json", {{"version", 1}}}}}}}}});
    // This account has accepted nothing here, so a stored version can only come from the service's
    // late answer.
    store->save(tokensFor("account-a"));
    EulaAgreementManager& eula = manager();
    EXPECT_FALSE(eula.termsAccepted());
    eula.sync();
    // Signing out before the request has arrived would test a sync that never asked.
    ASSERT_TRUE(waitUntil([&] { return !eulaRequests("GET").empty(); }));

    store->clear();
    eula.didSignOut();
    EXPECT_FALSE(eula.isSyncing());
    runTask(eula.waitForSync());  // nothing running any more: returns at once

    // The answer is stored under the account the sync began with, although nobody is signed in
    // when it arrives. It must not touch the state shown for the present user.
    ASSERT_TRUE(waitUntil([&] { return preferences.eulaVersion("account-a").has_value(); }));
    EXPECT_EQ(preferences.eulaVersion("account-a"), 1.0);
    EXPECT_FALSE(eula.synced());
    EXPECT_FALSE(eula.termsAccepted());  // signed out, nothing pending
    EXPECT_TRUE(eulaRequests("POST").empty());
    EXPECT_TRUE(handledErrors.empty());
    EXPECT_EQ(logText("api.log").find("Cannot sync"), std::string::npos);
}

TEST_F(EulaAgreementManagerTest, FailedSyncIsHandedOnLoggedAndRetriedByTheNextSync) {
    service.setRoutes({{"routes",
                        {{{"method", "GET"},
                          {"path", "/users/eula"},
                          {"responses", {{{"status", 500}, {"json", {{"error", "down"}}}}, {{"json", Json::object()}}}}},
                         {{"method", "POST"}, {"path", "/users/eula"}, {"response", {{"json", {{"version", 1}}}}}}}}});
    store->save(tokensFor("account-a"));
    // A local acceptance gives the second sync something to post once the service reports an empty
    // record.
    preferences.setEulaVersion(1.0, "account-a");
    EulaAgreementManager& eula = manager();
    EXPECT_TRUE(eula.termsAccepted());

    eula.sync();
    runTask(eula.waitForSync());
    // Staying unsynced is what lets the next sync() run; after a success it would do nothing.
    EXPECT_FALSE(eula.synced());
    EXPECT_FALSE(eula.isSyncing());
    EXPECT_EQ(handledErrors.size(), 1u);
    EXPECT_NE(logText("api.log").find("Cannot sync the EULA agreement. Will retry later"), std::string::npos);
    EXPECT_TRUE(eula.termsAccepted());  // a server failure changes nothing here

    eula.sync();
    runTask(eula.waitForSync());
    EXPECT_TRUE(eula.synced());
    EXPECT_EQ(eulaRequests("POST").size(), 1u);
}

TEST_F(EulaAgreementManagerTest, EnsureAcceptedWhileSignedOutNeitherAsksNorCallsTheService) {
    EulaAgreementManager& eula = manager();
    // With no account there is nobody to record an answer for, so the result is false at once.
    EXPECT_FALSE(runTask(eula.ensureAcceptedForCurrentAccount()));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(EulaAgreementManagerTest, EnsureAcceptedTakesTheServiceRecordWithoutAsking) {
    service.setRoutes({{"routes", {{{"path", "/users/eula"}, {"response", {{"json", {{"version", 1}}}}}}}}});
    // No "sub": the account is "unknown".
    store->save(AuthTokens{makeJWTWithClaims(Json{{"exp", 4102444800}}), "r", std::nullopt, std::nullopt});
    EulaAgreementManager& eula = manager();
    // Tokens without a subject share this one id, so their acceptance is stored under it like any
    // other account's.
    EXPECT_EQ(eula.accountID(), "unknown");
    EXPECT_TRUE(runTask(eula.ensureAcceptedForCurrentAccount()));
    EXPECT_EQ(asked, 0);
    // The service's record is copied into the preferences, as if the user had accepted here.
    EXPECT_EQ(preferences.eulaVersion("unknown"), 1.0);
    runTask(eula.waitForSync());
    EXPECT_TRUE(eula.synced());
}

TEST_F(EulaAgreementManagerTest, EnsureAcceptedAsksAfterAFailedCheckAndStoresNothingWhenDeclined) {
    // A body that is no agreement record counts as a failure.
    service.setRoutes({{"routes", {{{"path", "/users/eula"}, {"response", {{"body", "not json"}}}}}}});
    store->save(tokensFor("account-a"));
    EulaAgreementManager& eula = manager();
    agrees = false;
    // A failed check does not block the user or count as consent: the error is handed on and the
    // question is asked.
    EXPECT_FALSE(runTask(eula.ensureAcceptedForCurrentAccount()));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(handledErrors.size(), 1u);
    EXPECT_NE(logText("api.log").find("Cannot check the EULA agreement of this account"), std::string::npos);
    EXPECT_NE(logText("bridge.log").find("EULA agreement required for this account version=1.0"), std::string::npos);
    EXPECT_EQ(preferences.eulaVersion("account-a"), std::nullopt);
    EXPECT_FALSE(preferences.termsAccepted());
    EXPECT_FALSE(eula.hasAnyAgreement());

    agrees = true;
    // The route still returns the bad body, so this check fails as well; a declined answer is not
    // remembered and the user is asked again.
    EXPECT_TRUE(runTask(eula.ensureAcceptedForCurrentAccount()));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(preferences.eulaVersion("account-a"), 1.0);
    EXPECT_TRUE(eula.termsAccepted());
    // Lets the sync finish, so that it cannot write anything after the account is deleted.
    runTask(eula.waitForSync());

    eula.didDeleteAccount("account-a");
    EXPECT_EQ(preferences.eulaVersion("account-a"), std::nullopt);
    EXPECT_FALSE(eula.termsAccepted());
    EXPECT_FALSE(eula.synced());
}

// The window is awaited: the caller goes on when the user answers, and the event loop runs
// meanwhile. A manager gone while the window is open takes no answer.
TEST_F(EulaAgreementManagerTest, TheAskIsAwaitedAndOutlivedSafely) {
    Gate open;
    window = &open;
    EulaAgreementManager& eula = manager();
    std::optional<bool> answer;
    // No captures: a coroutine's parameters live in its frame, while captures belong to the lambda
    // object and would be lost with it. The references must outlive the task.
    auto asking = [](EulaAgreementManager& m, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await m.askBeforeSignIn();
    };
    QCoro::Task<> first = asking(eula, answer);
    // The gate has a waiter once the question is open, so the checks below see the state before an
    // answer.
    ASSERT_TRUE(waitUntil([&] { return open.waiting() == 1; }));
    EXPECT_FALSE(answer);
    EXPECT_FALSE(eula.termsAccepted());
    open.open();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(eula.termsAccepted());
    EXPECT_EQ(preferences.pendingEulaVersion(), 1.0);

    // Cleared so that a value stored by the second, late answer would be visible.
    preferences.setPendingEulaVersion(std::nullopt);
    Gate later;
    window = &later;
    std::optional<bool> late;
    QCoro::Task<> second = asking(manager(), late);
    ASSERT_TRUE(waitUntil([&] { return later.waiting() == 1; }));
    // The manager goes while its question is still suspended at the gate.
    dropManager();
    later.open();
    ASSERT_TRUE(waitUntil([&] { return late.has_value(); }));
    // The scripted answer is still yes, but without a manager the caller gets false and nothing is
    // stored.
    EXPECT_EQ(late, false);
    EXPECT_EQ(preferences.pendingEulaVersion(), std::nullopt);
    EXPECT_EQ(asked, 2);
}
