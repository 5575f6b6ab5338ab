// The control panel over the application model itself (on fakes): the model's state reaches the
// sections, and the sections' actions reach the model and its desktop seams.

#include <gtest/gtest.h>

#include <QPushButton>

#include "AppModelTestSupport.h"
#include "ControlPanelTestSupport.h"
#include "MenuBarTestSupport.h"
#include "PavluneConstants.h"
#include "ui/panel/AccountSection.h"
#include "ui/panel/AppModelPanelSource.h"
#include "ui/panel/ControlPanelWindow.h"
#include "ui/panel/HomeSection.h"
#include "ui/panel/InfoSection.h"
#include "ui/panel/SettingsView.h"

using namespace pavlune;

TEST(ControlPanelOverTheModel, SignOutThroughTheAlertSeamSignsTheModelOut) {
    ScopedVariable language("LANGUAGE", "ja");
    menubartest::ModelFixture f;
    // Stored before make(), so the model comes up signed in.
    f.tokens->save(menubartest::tokensFor("user-1", "one@example.com"));
    AppModel& model = f.make();
    ASSERT_TRUE(model.isSignedIn());
    ControlPanelWindow window(model, ControlPanelSeams{}, SettingsSection::account);
    window.show();
    testing_support::drainEvents();
    EXPECT_TRUE(paneltest::visibleTexts(window).contains("one@example.com"));

    // The answer must be in place before the click, because the alert asks for it while the
    // sign-out is under way.
    f.alerts->press("サインアウト");
    // The settings view hands out a plain widget, and the cast gives null if another section is
    // showing.
    auto* account = qobject_cast<AccountSection*>(window.settingsView()->sectionWidget());
    ASSERT_NE(account, nullptr);
    account->signOutButton()->click();
    testing_support::drainEvents();
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_FALSE(account->signOutButton()->isVisibleTo(account));
    // Showing the account section accounts for the one view; signing out adds none.
    EXPECT_EQ(f.eventCount("screen_view"), 1);
}

TEST(ControlPanelOverTheModel, ShowingRefreshesThePrinterAndDaemonState) {
    ScopedVariable language("LANGUAGE", "ja");
    menubartest::ModelFixture f;
    AppModel& model = f.make();
    // The printer and daemon answers are set after the model is made and before the window is
    // shown, so the model is expected to learn of them through the refresh on showing.
    f.setPrinter({true, "パヴルン 仮想プリンター"});
    f.daemon->statusAnswer = DaemonStatus{"1.0.0", true, 9563, std::nullopt};
    ControlPanelWindow window(model, ControlPanelSeams{}, SettingsSection::info);
    window.show();
    // The refresh finishes in the event loop, so the test waits for the model and then drains what
    // the change sends to the labels.
    EXPECT_TRUE(menubartest::pumpUntil([&] { return model.printerInstalled(); }));
    testing_support::drainEvents();
    auto* info = qobject_cast<InfoSection*>(window.settingsView()->sectionWidget());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->serviceLabel()->text(), "動作中(ポート 9563)");
    // No tokens were stored, so the licence status can only ask for a sign-in.
    EXPECT_EQ(info->eulaStatus().kind, InfoSection::EulaStatus::signInRequired);

    // Links go through the model's workspace.
    window.showSection(SettingsSection::links);
    testing_support::drainEvents();
    paneltest::button(window, "パヴルンWebサイト")->click();
    // Stops the test before indexing if the click opened nothing or more than one link.
    ASSERT_EQ(f.workspace->opened.size(), 1);
    EXPECT_EQ(f.workspace->opened[0].toString().toStdString(), PavluneConstants::websiteURL());
}
