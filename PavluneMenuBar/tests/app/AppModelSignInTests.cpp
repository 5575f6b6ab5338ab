#include <gtest/gtest.h>

#include <QUrlQuery>

#include "AppModelTestSupport.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "api/WebAppleSignInError.h"

using namespace pavlune;
using menubartest::ModelFixture;
using testing_support::respond;
using testing_support::runTask;

namespace {

const std::string access = testing_support::makeJWT("subject-7", 4102444800);

testing_support::AnswerTable service(int usersStatus) {
    return {{"POST /login/apple/exchange", {testing_support::tokenPairResponse(access, "refresh-7")}},
            {"GET /users", {respond(usersStatus, "{}")}},
            {"GET /users/storage", {respond(200, R"({"totalBytes":1})")}}};
}

// The state the model sent the browser with.
std::string sentState(const ModelFixture& f) {
    if (f.workspace->opened.isEmpty()) return {};
    return QUrlQuery(f.workspace->opened.back()).queryItemValue(QStringLiteral("state")).toStdString();
}

QUrl callback(const std::string& state, const std::string& token = "intermediate") {
    return QUrl(QString::fromStdString("PAVLUNE://signin?state=" + state + "&t=" + token));
}

int ignoredLines(const std::string& log) {
    int count = 0;
    for (auto at = log.find("Sign-in callback ignored"); at != std::string::npos; at = log.find("Sign-in callback ignored", at + 1))
        ++count;
    return count;
}

// Starts the sign-in and keeps it running until the test answers; the result lands in `out`.
void startSignIn(AppModel& model, std::optional<bool>& out) {
    SharedTask<void> running([](AppModel* m, std::optional<bool>* result) -> QCoro::Task<> {
        *result = co_await m->signIn(nullptr);
    }(&model, &out));
}

}  // namespace

TEST(AppModelSignIn, CallbackWithTheRightStateSignsIn) {
    ModelFixture f(service(200));
    AppModel& model = f.make();
    std::optional<bool> result;
    startSignIn(model, result);
    ASSERT_EQ(f.waitPrompt->shown, 1);
    const std::string state = sentState(f);
    ASSERT_FALSE(state.empty());
    EXPECT_TRUE(model.handleSignInCallback(callback(state)));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.accountID(), std::optional<std::string>("subject-7"));
    EXPECT_EQ(f.waitPrompt->closed, 1);
    EXPECT_EQ(f.eventCount("login"), 1);
    EXPECT_EQ(f.transport->count("/login/apple/exchange"), 1u);
    // The token never reaches a log.
    EXPECT_EQ(testing_support::allLogText(DiagnosticLog::app().logDirectory()).find("intermediate"), std::string::npos);
}

TEST(AppModelSignIn, SecondCallerWaitsForTheSameOutcome) {
    ModelFixture f(service(200));
    AppModel& model = f.make();
    std::optional<bool> first, second;
    startSignIn(model, first);
    startSignIn(model, second);
    EXPECT_EQ(f.workspace->opened.size(), 1);
    EXPECT_EQ(f.waitPrompt->raised, 1);
    ASSERT_TRUE(model.handleSignInCallback(callback(sentState(f))));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return first && second; }));
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_EQ(f.transport->count("/login/apple/exchange"), 1u);
}

TEST(AppModelSignIn, FailuresAndCancel) {
    struct Case {
        const char* name;
        std::function<void(ModelFixture&, AppModel&)> act;
        int alerts;
    };
    const std::vector<Case> cases = {
        {"cancel is silent", [](ModelFixture& f, AppModel&) { f.waitPrompt->cancel(); }, 0},
        {"empty token", [](ModelFixture& f, AppModel& m) { m.handleSignInCallback(callback(sentState(f), "")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f(service(200));
        AppModel& model = f.make();
        const int authLines = menubartest::appLogCount("Sign in failed");
        (void)authLines;
        std::optional<bool> result;
        startSignIn(model, result);
        c.act(f, model);
        ASSERT_TRUE(menubartest::pumpUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_FALSE(model.isSignedIn());
        EXPECT_EQ(f.alerts->requests().size(), static_cast<std::size_t>(c.alerts));
        EXPECT_EQ(f.eventCount("app_error"), c.alerts);
        EXPECT_EQ(f.transport->count("/login/apple/exchange"), 0u);
        EXPECT_FALSE(model.appleSignIn().isWaiting());
    }
}

// A callback of an abandoned sign-in, or any program opening a "pavlune:" URL, is not this
// sign-in's answer: it is logged without its query and the wait goes on until the right one.
TEST(AppModelSignIn, AForeignCallbackLeavesTheSignInWaitingAndTheRightOneCompletesIt) {
    ModelFixture f(service(200));
    AppModel& model = f.make();
    std::optional<bool> result;
    startSignIn(model, result);
    const std::string state = sentState(f);
    ASSERT_FALSE(state.empty());
    const std::string before = testing_support::allLogText(DiagnosticLog::app().logDirectory());
    for (const QUrl& foreign : {callback("forged", "foreign-token"), QUrl(QStringLiteral("pavlune:x")),
                                QUrl(QStringLiteral("pavlune://signin?t=foreign-token")),
                                QUrl(QString::fromStdString("https://signin?state=" + state + "&t=foreign-token"))}) {
        SCOPED_TRACE(foreign.toString().toStdString());
        EXPECT_FALSE(model.handleSignInCallback(foreign));
    }
    testing_support::drainEvents();
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(model.appleSignIn().isWaiting());
    EXPECT_EQ(f.waitPrompt->closed, 0);
    EXPECT_EQ(f.transport->count("/login/apple/exchange"), 0u);
    const std::string logged = testing_support::allLogText(DiagnosticLog::app().logDirectory());
    EXPECT_EQ(ignoredLines(logged), ignoredLines(before) + 4) << logged;
    EXPECT_EQ(logged.find("foreign-token"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("forged"), std::string::npos) << logged;

    // The scheme in lower case this time: the same callback.
    EXPECT_TRUE(model.handleSignInCallback(QUrl(QString::fromStdString("pavlune://signin?state=" + state + "&t=intermediate"))));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(f.alerts->requests().size(), 0u);
}

// No browser opened: the failure is logged and the notice offers the address instead; the wait
// goes on, so a callback from the address opened by hand still signs in.
TEST(AppModelSignIn, WhenNoBrowserOpensTheNoticeOffersTheAddressAndTheWaitGoesOn) {
    ModelFixture f(service(200));
    f.workspace->openSucceeds = false;
    AppModel& model = f.make();
    const int failures = menubartest::appLogCount("Cannot open a browser for the sign-in");
    std::optional<bool> result;
    startSignIn(model, result);
    ASSERT_EQ(f.workspace->opened.size(), 1);
    EXPECT_EQ(f.waitPrompt->failedAddress, f.workspace->opened.front());
    EXPECT_EQ(menubartest::appLogCount("Cannot open a browser for the sign-in"), failures + 1);
    EXPECT_TRUE(model.appleSignIn().isWaiting());
    EXPECT_TRUE(f.alerts->requests().empty());

    ASSERT_TRUE(model.handleSignInCallback(callback(sentState(f))));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(model.isSignedIn());
}

TEST(AppModelSignIn, CallbackWithoutAWaitingSignInIsDropped) {
    ModelFixture f(service(200));
    AppModel& model = f.make();
    EXPECT_FALSE(model.handleSignInCallback(callback("anything")));
    EXPECT_TRUE(f.transport->requests.empty());
}

TEST(AppModelSignIn, FailingUserRecordLeavesNoTokensAndOneAlert) {
    ModelFixture f(service(500));
    AppModel& model = f.make();
    std::optional<bool> result;
    startSignIn(model, result);
    ASSERT_TRUE(model.handleSignInCallback(callback(sentState(f))));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(f.tokens->load().has_value());
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(f.alerts->requests().size(), 1u);
    EXPECT_EQ(f.eventCount("login"), 0);
}

TEST(AppModelSignIn, PrintSignInDeclinedStartsNothing) {
    ModelFixture f(service(200));
    AppModel& model = f.make();
    f.alerts->answer(AlertResponse{1, false});
    EXPECT_FALSE(runTask(model.signInForPrint()));
    EXPECT_TRUE(f.workspace->opened.isEmpty());
    EXPECT_FALSE(f.tokens->load().has_value());
}

TEST(AppModelAgreement, ConsentIsRecordedOnlyFromAShownCheckbox) {
    struct Case {
        const char* name;
        AgreementAnswer answer;
        AnalyticsConsent consent;
    };
    for (const Case& c : {Case{"box kept", {true, true}, AnalyticsConsent::granted},
                          Case{"box cleared, declined", {false, false}, AnalyticsConsent::denied},
                          Case{"no window could be shown", {false, std::nullopt}, AnalyticsConsent::undecided}}) {
        SCOPED_TRACE(c.name);
        ModelFixture f({}, true);
        f.agreementAnswer = c.answer;
        AppModel& model = f.make();
        const bool agreed = runTask(model.askEulaAgreementBeforeSignIn());
        EXPECT_EQ(agreed, c.answer.agreed);
        ASSERT_EQ(f.agreementAsks, std::vector<bool>{true});
        EXPECT_EQ(model.analyticsConsent(), c.consent);
        EXPECT_EQ(model.hasAnyEulaAgreement(), c.answer.agreed);
    }
}
