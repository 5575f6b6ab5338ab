// The control panel's window and sidebar over a state in memory: title and sizes, the column's
// width and scroll bar, the sections it builds, the refresh and screen view of each showing, and
// no objects left behind by switching.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "ControlPanelTestSupport.h"
#include "ui/panel/ControlPanelWindow.h"
#include "ui/panel/HomeSection.h"
#include "ui/panel/InfoSection.h"
#include "ui/panel/SettingsView.h"
#include "ui/toolkit/LinkFailureNote.h"

using namespace pavlune;

namespace {

struct WindowFixture {
    explicit WindowFixture(std::optional<SettingsSection> section = std::nullopt, std::function<void(PanelState&)> setUp = {}) {
        if (setUp) setUp(state);
        window = std::make_unique<ControlPanelWindow>(state, section);
    }
    SettingsView& view() { return *window->settingsView(); }
    void show() {
        window->show();
        testing_support::drainEvents();
    }
    void clickRow(int row) {
        view().sidebar()->setCurrentRow(row);
        testing_support::drainEvents();
    }

    ScopedVariable language{"LANGUAGE", "ja"};
    PanelState state;
    std::unique_ptr<ControlPanelWindow> window;
};

}  // namespace

TEST(ControlPanelWindow, TitledSizedAndKeptWhenClosed) {
    WindowFixture f;
    f.show();
    EXPECT_EQ(f.window->windowTitle(), "パヴルン コントロールパネル");
    EXPECT_EQ(f.window->size(), QSize(820, 600));
    EXPECT_EQ(f.view().sidebar()->width(), 190);
    QStringList rows;
    for (int i = 0; i < f.view().sidebar()->count(); ++i) rows << f.view().sidebar()->item(i)->text();
    EXPECT_EQ(rows, (QStringList{"ホーム", "紙節約の実績", "アカウント", "リンク", "ガイド", "情報"}));
    for (int i = 0; i < f.view().sidebar()->count(); ++i) EXPECT_FALSE(f.view().sidebar()->item(i)->icon().isNull());

    f.clickRow(4);
    QPointer<QWidget> guide = f.view().sectionWidget();
    EXPECT_TRUE(f.window->close());
    testing_support::drainEvents();
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_FALSE(f.window->testAttribute(Qt::WA_DeleteOnClose));
    f.window->present();
    testing_support::drainEvents();
    EXPECT_EQ(f.view().section(), SettingsSection(SettingsSection::guide));
    EXPECT_EQ(f.view().sectionWidget(), guide.data());
}

TEST(ControlPanelWindow, TheColumnKeepsReadableLinesAndScrollsOnlyWhenItMust) {
    WindowFixture f;
    f.show();
    EXPECT_EQ(f.window->minimumSize(), QSize(ControlPanelWindow::minimumWidth, ControlPanelWindow::minimumHeight));
    QScrollArea* detail = f.view().detail();
    // Wide: the column stops at its width, at the leading edge.
    f.window->resize(1400, 900);
    testing_support::drainEvents();
    EXPECT_EQ(detail->widget()->width(), SettingsView::maximumColumnWidth);
    EXPECT_EQ(detail->widget()->x(), 0);
    // The guide section fits a tall window without a scroll bar; the home section does not fit a
    // low one.
    f.clickRow(4);
    EXPECT_FALSE(detail->verticalScrollBar()->isVisible());
    f.clickRow(0);
    f.window->resize(ControlPanelWindow::minimumWidth, ControlPanelWindow::minimumHeight);
    testing_support::drainEvents();
    EXPECT_TRUE(detail->verticalScrollBar()->isVisible());
}

TEST(ControlPanelWindow, ScreenViewsOnShowAndOnRealChanges) {
    WindowFixture f;
    f.show();
    EXPECT_EQ(f.state.screens, std::vector<AnalyticsScreen>{AnalyticsScreen::panelHome});
    EXPECT_EQ(f.view().sidebar()->currentRow(), 0);
    EXPECT_NE(qobject_cast<HomeSection*>(f.view().sectionWidget()), nullptr);

    f.view().select(SettingsSection::home);
    f.clickRow(1);
    f.clickRow(1);
    f.view().select(SettingsSection::savings);
    f.clickRow(0);
    EXPECT_EQ(f.state.screens, (std::vector<AnalyticsScreen>{AnalyticsScreen::panelHome, AnalyticsScreen::panelSavings,
                                                              AnalyticsScreen::panelHome}));
}

TEST(ControlPanelWindow, BuiltOnASectionSelectsItAndLogsItOnce) {
    WindowFixture f(SettingsSection::account);
    f.show();
    EXPECT_EQ(f.view().sidebar()->currentRow(), 2);
    EXPECT_EQ(f.state.screens, std::vector<AnalyticsScreen>{AnalyticsScreen::panelAccount});

    // Opened again on another section: selected, logged once.
    f.window->showSection(SettingsSection::links);
    testing_support::drainEvents();
    EXPECT_EQ(f.view().sidebar()->currentRow(), 3);
    EXPECT_EQ(f.state.screens, (std::vector<AnalyticsScreen>{AnalyticsScreen::panelAccount, AnalyticsScreen::panelLinks}));
}

TEST(ControlPanelWindow, EveryShowingRefreshesPrinterThenAccount) {
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        WindowFixture f(std::nullopt, [signedIn](PanelState& s) { s.setSignedIn(signedIn); });
        EXPECT_TRUE(f.state.calls.empty());
        f.show();
        f.window->hide();
        f.show();
        EXPECT_EQ(f.state.calls, (std::vector<std::string>{"refreshPrinterState", "refreshAccountDetails", "refreshPrinterState",
                                                             "refreshAccountDetails"}));
        EXPECT_EQ(f.state.screens.size(), 2u);
    }
}

TEST(ControlPanelWindow, EachSelectionBuildsTheSectionAnew) {
    WindowFixture f(SettingsSection::info, [](PanelState& s) { s.eulaAnswer = nullptr; });
    f.show();
    auto* info = qobject_cast<InfoSection*>(f.view().sectionWidget());
    ASSERT_NE(info, nullptr);
    f.state.answerEula([] { return EulaAgreement{1.0, 1700000000000}; });
    testing_support::drainEvents();
    EXPECT_EQ(info->eulaStatus().kind, InfoSection::EulaStatus::agreed);

    QPointer<QWidget> old = info;
    f.state.eulaAnswer = nullptr;
    f.clickRow(3);
    EXPECT_TRUE(old.isNull());
    f.clickRow(5);
    info = qobject_cast<InfoSection*>(f.view().sectionWidget());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->eulaStatus().kind, InfoSection::EulaStatus::loading);
    EXPECT_EQ(f.state.eulaFetches, 2);
    f.state.answerEula([] { return EulaAgreement{}; });
    testing_support::drainEvents();
    EXPECT_EQ(info->eulaStatus().kind, InfoSection::EulaStatus::notAgreed);
}

TEST(ControlPanelWindow, SwitchingSectionsLeavesNoObjectsBehind) {
    WindowFixture f;
    f.show();
    const auto round = [&f] {
        for (int row : {1, 2, 3, 4, 5, 0}) f.clickRow(row);
    };
    round();
    const auto objects = f.window->findChildren<QObject*>().size();
    for (int i = 0; i < 99; ++i) round();  // 600 switches in all
    EXPECT_EQ(f.window->findChildren<QObject*>().size(), objects);
    EXPECT_EQ(f.state.screens.size(), 1u + 600u);
}

// A link that opens nothing is told above the sections, with its address to open by hand, until
// it is put away or another link is tried.
TEST(ControlPanelWindow, ALinkThatCannotOpenIsToldInTheWindow) {
    WindowFixture f(SettingsSection::links);
    f.show();
    auto* note = f.window->findChild<ui::LinkFailureNote*>();
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));

    f.state.workspace->openSucceeds = false;
    QAbstractButton* store = paneltest::button(*f.window, "App Storeで見る");
    ASSERT_NE(store, nullptr);
    store->click();
    testing_support::drainEvents();
    ASSERT_TRUE(note->isVisibleTo(f.window.get()));
    EXPECT_EQ(note->message()->text(), "ブラウザーを開けませんでした。次のアドレスをブラウザーで開いてください。");
    EXPECT_EQ(note->address()->text(), f.state.opened.value(0).toString(QUrl::FullyEncoded));

    // Another section keeps it in sight; its printer settings replace it with their own.
    f.state.installed = false;
    f.clickRow(0);
    paneltest::button(*f.window, "プリンターの設定を開く")->click();
    testing_support::drainEvents();
    EXPECT_EQ(note->address()->text(), "http://localhost:631/printers/");
    EXPECT_TRUE(note->message()->text().startsWith("プリンターの設定を開けませんでした。"));

    paneltest::button(*note, "閉じる")->click();
    testing_support::drainEvents();
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));

    f.state.workspace->openSucceeds = true;
    paneltest::button(*f.window, "プリンターの設定を開く")->click();
    testing_support::drainEvents();
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));
}
