#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include <memory>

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
