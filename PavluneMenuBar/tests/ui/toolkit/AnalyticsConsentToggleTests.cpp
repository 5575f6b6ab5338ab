#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>

#include <memory>
#include <optional>

#include "AppModelTestSupport.h"
#include "MenuBarTestSupport.h"
#include "MessageBoxAlertPresenter.h"
#include "RunTask.h"
#include "reporting/AnalyticsChoice.h"
#include "reporting/AnalyticsConsentPrompt.h"
#include "ui/toolkit/AnalyticsConsentToggle.h"

using namespace pavlune;

TEST(AnalyticsConsentToggle, ShowsAndSetsTheChoiceItIsBoundTo) {
    AnalyticsChoice choice;
    AnalyticsConsentToggle first(choice);
    AnalyticsConsentToggle second(choice);
    EXPECT_TRUE(first.checkBox()->isChecked());
    EXPECT_EQ(first.caption()->textFormat(), Qt::PlainText);
    EXPECT_EQ(first.caption()->text(), AnalyticsConsentPrompt::caption());

    first.checkBox()->click();
    EXPECT_FALSE(choice.share());
    EXPECT_FALSE(second.checkBox()->isChecked());

    choice.setShare(true);
    EXPECT_TRUE(first.checkBox()->isChecked());
    EXPECT_TRUE(second.checkBox()->isChecked());
}

TEST(AnalyticsConsentToggle, OutlivesItsChoice) {
    auto choice = std::make_unique<AnalyticsChoice>();
    AnalyticsConsentToggle toggle(*choice);
    choice.reset();
    toggle.checkBox()->click();  // nothing to set, and no crash
    EXPECT_FALSE(toggle.checkBox()->isChecked());
}

// The prompt after a print, on real message boxes, closed by the program (as the quit does):
// the box starts ticked and its only button means "share", yet nobody answered, so the consent
// stays undecided and nothing pending is let out; likewise when the quit began first.
TEST(AnalyticsConsentPrompt, StaysUndecidedWhenTheProgramClosesIt) {
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "after the quit began" : "dismissed alone");
        menubartest::ModelFixture f({}, true);
        auto boxes = std::make_shared<MessageBoxAlertPresenter>();
        AppDependencies deps = f.dependencies();
        deps.desktop.alerts = boxes;
        deps.askAnalyticsConsent = [boxes] { return AnalyticsConsentPrompt::ask(*boxes); };
        AppModel model(std::move(deps));
        f.analytics.log(AnalyticsEvent::testPrint());
        model.markPrintSucceeded();
        testing_support::drainEvents();
        ASSERT_TRUE(model.isConsentPromptRunning());
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);

        std::optional<SharedTask<void>> quitting;
        if (quitFirst) quitting.emplace(model.shutdown());
        boxes->dismissAll();
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !model.isConsentPromptRunning(); }));
        EXPECT_EQ(model.analyticsConsent(), AnalyticsConsent::undecided);
        EXPECT_EQ(f.analytics.consent(), AnalyticsConsent::undecided);
        EXPECT_EQ(f.defaults->stringValue("analyticsConsent"), std::nullopt);
        EXPECT_EQ(f.eventCount("test_print"), 0) << "a pending event was let out";
        testing_support::drainEvents();
    }
}
