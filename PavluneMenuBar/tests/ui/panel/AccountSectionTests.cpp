// The account section over a state in memory with scripted alerts.

#include <gtest/gtest.h>

#include <algorithm>

#include <QPushButton>

#include "ControlPanelTestSupport.h"
#include "ui/panel/AccountSection.h"

using namespace pavlune;
using paneltest::SectionFixture;

namespace {

// Presses the button with this title in each alert, in order.
std::function<AlertResponse(const AlertRequest&)> pressing(std::vector<QString> titles) {
    // The titles and the position are shared pointers because std::function copies its target;
    // each copy then goes on from the same place.
    auto script = std::make_shared<std::vector<QString>>(std::move(titles));
    auto next = std::make_shared<std::size_t>(0);
    return [script, next](const AlertRequest& request) {
        AlertResponse response;
        const QString title = *next < script->size() ? (*script)[(*next)++] : QString();
        // The alert seam answers with an index, so the title is looked up among the buttons: with
        // サインアウト and キャンセル, the title キャンセル gives 1. A title that is not there gives -1.
        response.button = static_cast<int>(request.buttons.indexOf(title));
        return response;
    };
}

// Repeats are counted too, so a screen logged twice is told from one logged once.
int screenCount(const PanelState& state, AnalyticsScreen screen) {
    return static_cast<int>(std::count(state.screens.begin(), state.screens.end(), screen));
}

}  // namespace

TEST(AccountSection, ShowsTheAccountOrTheSignInButton) {
    // Signed in but with no email known, so the section shows the general text in its place.
    SectionFixture<AccountSection> f("ja", [](PanelState& s) { s.email.reset(); });
    EXPECT_TRUE(f.texts().contains("Appleでサインイン済み"));
    f.state.email = "someone@example.com";
    // Changing the field alone tells the section nothing; publish() makes it read the state again.
    f.state.publish();
    EXPECT_TRUE(f.texts().contains("someone@example.com"));
    EXPECT_TRUE(f.section->deleteButton()->isVisibleTo(f.section.get()));

    // A sign-out from elsewhere turns the section signed out at once: the first card alone.
    f.state.setSignedIn(false);
    // The whole list is compared, so text from another card still showing would fail here.
    EXPECT_EQ(f.texts(), (QStringList{"アカウント", "このコンピューターでサインイン中のアカウント", "Appleでサインインしてください"}));
    QAbstractButton* signIn = paneltest::button(*f.section, "Appleでサインイン");
    ASSERT_NE(signIn, nullptr);
    EXPECT_FALSE(f.section->signOutButton()->isVisibleTo(f.section.get()));
    signIn->click();
    EXPECT_EQ(f.state.signIns, 1);
}

TEST(AccountSection, SignOutOnlyWhenConfirmed) {
    SectionFixture<AccountSection> f;
    f.state.alertAnswer = pressing({"キャンセル"});
    f.section->signOutButton()->click();
    testing_support::drainEvents();
    EXPECT_EQ(f.state.signOuts, 0);
    EXPECT_TRUE(f.state.signedIn);
    ASSERT_EQ(f.state.alerts.size(), 1u);
    // Refers into the alerts list, which the second press below may grow, so it is used only up to
    // that point.
    const AlertRequest& ask = f.state.alerts[0];
    EXPECT_EQ(ask.message, "パヴルンからサインアウト");
    EXPECT_EQ(ask.buttons, (QStringList{"サインアウト", "キャンセル"}));
    EXPECT_EQ(ask.style, AlertStyle::informational);
    EXPECT_FALSE(ask.destructiveButton);

    // The first answer has used up its script, so the second press gets a new one.
    f.state.alertAnswer = pressing({"サインアウト"});
    f.section->signOutButton()->click();
    testing_support::drainEvents();
    EXPECT_EQ(f.state.signOuts, 1);
    EXPECT_FALSE(f.section->signOutButton()->isVisibleTo(f.section.get()));
}

TEST(AccountSection, DeletionNeedsTwoConfirmationsAndStartsOnce) {
    struct Case {
        std::vector<QString> presses;
        std::size_t alerts;
        int deletions;
    };
    // Cancelling at either alert stops the deletion: the first row sees one alert, the second two,
    // and only the third gets through both.
    const Case cases[] = {
        {{"キャンセル"}, 1, 0},
        {{"退会を続ける", "キャンセル"}, 2, 0},
        {{"退会を続ける", "退会する"}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presses.back().toStdString());
        SectionFixture<AccountSection> f;
        f.state.alertAnswer = pressing(c.presses);
        f.section->deleteButton()->click();
        testing_support::drainEvents();
        EXPECT_EQ(f.state.deletions, c.deletions);
        // One screen view for the whole attempt, even when two alerts are shown.
        EXPECT_EQ(screenCount(f.state, AnalyticsScreen::accountDelete), 1);
        ASSERT_EQ(f.state.alerts.size(), c.alerts);
        for (const AlertRequest& ask : f.state.alerts) {
            EXPECT_EQ(ask.style, AlertStyle::critical);
            // The destructive button comes first and cancel last in both alerts.
            EXPECT_EQ(ask.destructiveButton, 0);
            EXPECT_EQ(ask.buttons.last(), "キャンセル");
        }
        EXPECT_EQ(f.state.alerts[0].informativeText, "サーバー上のデータを消去し、パヴルンから退会します。\n\nこの操作は取り消せません。");
        if (c.alerts == 2) {
            EXPECT_EQ(f.state.alerts[1].message, "パヴルンから退会（最終確認）");
        }
    }
}

TEST(AccountSection, ScreenViewIsLoggedBeforeTheFirstAlert) {
    SectionFixture<AccountSection> f;
    std::size_t screensAtAlert = 0;
    // Notes how many screens were logged at the moment the alert asks. A count of 1 means the view
    // was logged first; logging it afterwards would leave 0.
    f.state.alertAnswer = [&](const AlertRequest&) {
        screensAtAlert = f.state.screens.size();
        // Button 1 is not the destructive one, which is 0, so the attempt ends here.
        return AlertResponse{1, false};
    };
    f.section->deleteButton()->click();
    testing_support::drainEvents();
    EXPECT_EQ(screensAtAlert, 1u);
}
