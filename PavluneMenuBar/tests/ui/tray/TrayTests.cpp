// The tray and the menus built from the status menu's items, offscreen (where no tray exists).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "AppModelTestSupport.h"
#include "MenuBarTestSupport.h"
#include "ScopedVariable.h"
#include "ui/tray/StatusMenuWidget.h"
#include "ui/tray/Tray.h"
#include "ui/windows/AppDelegateWindows.h"

using namespace pavlune;

namespace {

void runEvents() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents);
}

QStringList texts(const QMenu& menu) {
    QStringList lines;
    for (const QAction* action : menu.actions())
        lines << (action->isSeparator() ? QStringLiteral("---") : (action->isEnabled() ? "+" : "-") + action->text());
    return lines;
}

TEST(StatusMenuWidget, ShowsOutsideTextsLiterallyAndActsOnALaterTurn) {
    const ScopedVariable language("LANGUAGE", "ja");
    StatusMenuState state;
    state.printerName = "R&D\tprinter";
    state.activity = "<b>送信中</b>";
    state.printerInstalled = true;
    QMenu menu;
    std::vector<StatusMenuAction> performed;
    fillStatusMenu(menu, buildStatusMenu(state), [&performed](StatusMenuAction a) { performed.push_back(a); });

    ASSERT_EQ(menu.actions().size(), 12);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("R&&D printer"));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("<b>送信中</b>"));
    QAction* quit = menu.actions().back();
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    quit->trigger();
    EXPECT_TRUE(performed.empty());
    runEvents();
    EXPECT_EQ(performed, std::vector<StatusMenuAction>{StatusMenuAction::quit});

    // An action that rebuilds the menu it was chosen from is safe: its own item goes later.
    fillStatusMenu(menu, buildStatusMenu(state), [&menu, &state](StatusMenuAction) {
        fillStatusMenu(menu, buildStatusMenu(state), [](StatusMenuAction) {});
    });
    menu.actions()[4]->trigger();
    runEvents();
    EXPECT_EQ(menu.actions().size(), 12);
}

TEST(Tray, FollowsTheModelAndReportsAMissingTrayAfterItsWait) {
    const ScopedVariable language("LANGUAGE", "ja");
    menubartest::ModelFixture f;
    f.setPrinter({false, "<i>R&D</i>"});
    AppModel& model = f.make();
    std::vector<StatusMenuAction> performed;
    int missing = 0;
    QElapsedTimer clock;
    clock.start();
    Tray tray(model, [&performed](StatusMenuAction a) { performed.push_back(a); }, [&missing] { ++missing; });

    // The scheduler's answer may come after the tray is up: the tooltip follows it.
    EXPECT_TRUE(menubartest::pumpUntil([&] { return tray.icon().toolTip() == QStringLiteral("&lt;i&gt;R&amp;D&lt;/i&gt;"); }));
    EXPECT_FALSE(tray.icon().icon().isNull());
    EXPECT_EQ(texts(tray.menu()).value(1), QStringLiteral("-プリンターが見つかりません"));

    // A change of the model rebuilds the menu, once, after the turn.
    model.setActivity("送信中 1/3");
    model.setActivity("送信中 2/3");
    EXPECT_EQ(texts(tray.menu()).value(1), QStringLiteral("-プリンターが見つかりません"));
    runEvents();
    EXPECT_EQ(texts(tray.menu()).value(1), QStringLiteral("-送信中 2/3"));

    // Offscreen there is no tray: reported once, after the wait.
    while (missing == 0 && clock.elapsed() < 6000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(missing, 1);
    EXPECT_GE(clock.elapsed(), Tray::trayWaitMs);
    const qint64 reported = clock.elapsed();
    while (clock.elapsed() < reported + 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(missing, 1);

    // Opening the menu shows the state of that moment, even without a signal.
    model.setActivity(std::nullopt);
    emit tray.menu().aboutToShow();
    EXPECT_EQ(texts(tray.menu()).value(1), QStringLiteral("-プリンターが見つかりません"));
}

TEST(WidgetWindows, TheGuideReportsEachCloseAndThePanelGetsItsMenuBar) {
    const ScopedVariable language("LANGUAGE", "ja");
    menubartest::ModelFixture f;
    AppModel& model = f.make();
    WindowBuilders builders;
    QPointer<QWidget> panelWindow;
    QPointer<QWidget> guideWindow;
    builders.controlPanel = [&panelWindow](SettingsSection, std::function<void()>) {
        auto* w = new QWidget;
        new QVBoxLayout(w);
        panelWindow = w;
        return w;
    };
    builders.setupGuide = [&guideWindow] {
        guideWindow = new QWidget;
        return guideWindow.data();
    };
    WidgetWindowFactory factory(model, builders);

    int closes = 0;
    {
        auto guide = factory.makeSetupGuide([&closes] { ++closes; });
        guide->showAndRaise();
        EXPECT_TRUE(guideWindow->isVisible());
        guideWindow->close();
        EXPECT_EQ(closes, 1);
        guide->showAndRaise();
        guideWindow->hide();
        EXPECT_EQ(closes, 2);
    }
    EXPECT_TRUE(guideWindow.isNull());

    auto panel = factory.makeControlPanel(SettingsSection::home, [] {});
    std::vector<StatusMenuAction> performed;
    panel->showStatusMenuBar([&performed](StatusMenuAction a) { performed.push_back(a); });
    panel->showAndRaise();
    auto* bar = panelWindow->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(panelWindow->layout()->menuBar(), bar);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* menu = bar->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("パヴルン"));
    EXPECT_EQ(texts(*menu).size(), 12);
    menu->actions().back()->trigger();
    runEvents();
    EXPECT_EQ(performed, std::vector<StatusMenuAction>{StatusMenuAction::quit});
}

}  // namespace
