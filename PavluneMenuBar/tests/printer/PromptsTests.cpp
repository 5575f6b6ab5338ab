#include <gtest/gtest.h>

#include "Localization.h"
#include "RunTask.h"
#include "ScriptedAlertPresenter.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"
#include "printer/PrintPrompts.h"
#include "reporting/AnalyticsChoice.h"
#include "reporting/AnalyticsConsentPrompt.h"

using namespace pavlune;
using testing_support::runTask;

TEST(SignInRequiredPrompt, SignsInOnlyOnTheFirstButtonAfterLoggingTheScreen) {
    struct Case {
        const char* name;
        std::function<void(ScriptedAlertPresenter&)> script;
        bool signIn;
    };
    const std::vector<Case> cases = {
        {"sign in", [](ScriptedAlertPresenter& a) { a.press(QString::fromStdString(L("Appleでサインイン"))); }, true},
        {"cancel", [](ScriptedAlertPresenter& a) { a.press(QString::fromStdString(L("キャンセル"))); }, false},
        {"Return", [](ScriptedAlertPresenter&) {}, true},
        {"Escape", [](ScriptedAlertPresenter& a) { a.answer(AlertResponse{1, false}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppAnalytics analytics;
        auto sink = std::make_shared<RecordingAnalyticsSink>();
        analytics.setSink(sink);
        ScriptedAlertPresenter alerts;
        c.script(alerts);
        EXPECT_EQ(runTask(PrintPrompts::showSignInRequired(alerts, analytics)), c.signIn);

        ASSERT_EQ(alerts.requests().size(), 1u);
        const AlertRequest& request = alerts.requests().front();
        EXPECT_EQ(request.message.toStdString(), L("サインインが必要です"));
        EXPECT_EQ(request.informativeText.toStdString(), L("印刷データを送信するには、Appleでサインインしてください。"));
        EXPECT_EQ(request.buttons.size(), 2);
        EXPECT_EQ(request.escapeButton, 1);
        EXPECT_FALSE(request.checkboxTitle.has_value());
        const auto calls = sink->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, AnalyticsEvent::screenView(AnalyticsScreen::signIn).name());
        EXPECT_EQ(calls[0].parameters, AnalyticsEvent::screenView(AnalyticsScreen::signIn).parameters());
    }
}

TEST(AnalyticsConsentPrompt, ConsentsUnlessTheBoxWasUncheckedAndLeavesADismissalUnanswered) {
    struct Case {
        const char* name;
        std::function<void(ScriptedAlertPresenter&)> script;
        std::optional<bool> consent;
    };
    const std::vector<Case> cases = {
        {"untouched", [](ScriptedAlertPresenter&) {}, true},
        {"OK pressed", [](ScriptedAlertPresenter& a) { a.press(QStringLiteral("OK")); }, true},
        {"unchecked", [](ScriptedAlertPresenter& a) { a.press(QStringLiteral("OK"), false); }, false},
        {"closed by the program", [](ScriptedAlertPresenter& a) { a.answer(AlertResponse{-1, false, true}); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAlertPresenter alerts;
        c.script(alerts);
        EXPECT_EQ(runTask(AnalyticsConsentPrompt::ask(alerts)), c.consent);
        const AlertRequest& request = alerts.requests().front();
        EXPECT_EQ(request.message, AnalyticsConsentPrompt::message());
        EXPECT_EQ(request.informativeText, AnalyticsConsentPrompt::caption());
        EXPECT_EQ(request.checkboxTitle, AnalyticsConsentPrompt::checkboxTitle());
        EXPECT_TRUE(request.checkboxChecked);
        // One button, and Escape answers as it does: the question cannot be put off.
        EXPECT_EQ(request.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(request.escapeButton, 0);
    }
}

TEST(AnalyticsChoice, StartsSharingAndSignalsEachChange) {
    AnalyticsChoice choice;
    EXPECT_TRUE(choice.share());
    std::vector<bool> changes;
    QObject::connect(&choice, &AnalyticsChoice::shareChanged, [&changes](bool share) { changes.push_back(share); });
    choice.setShare(false);
    choice.setShare(false);
    choice.setShare(true);
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}
