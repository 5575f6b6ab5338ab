// The tray and the menus built from the status menu's items, offscreen (where no tray exists).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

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

// Where no host shows a menu on a left click (an XEmbed tray, and offscreen), a left click opens
// the control panel; the other clicks leave it to the tray's own menu.
TEST(Tray, ALeftClickWithoutAMenuOfItsOwnOpensTheControlPanel) {
    menubartest::ModelFixture f;
    AppModel& model = f.make();
    std::vector<StatusMenuAction> performed;
    Tray tray(model, [&performed](StatusMenuAction a) { performed.push_back(a); }, [] {});
    emit tray.icon().activated(QSystemTrayIcon::Context);
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(performed, std::vector<StatusMenuAction>{StatusMenuAction::openSettings});
    EXPECT_FALSE(tray.menu().isVisible());
}

// The tray's printer shows on a light panel and on a dark one: drawn in the palette's text
// colour, with an edge in the opposite one for a panel that does not follow the palette.
TEST(Tray, TheIconShowsOnLightAndDarkPanels) {
    // How far the icon stands out from a panel of that colour: the largest difference of
    // lightness between an icon pixel laid over it and the panel itself.
    const auto contrast = [](const QIcon& icon, const QColor& panel) {
        QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(panel);
        QPainter p(&image);
        icon.paint(&p, image.rect());
        p.end();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, std::abs(QColor(image.pixel(x, y)).lightness() - panel.lightness()));
        return most;
    };
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    light.setColor(QPalette::WindowText, QColor(0x2e, 0x34, 0x36));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
    const QColor lightPanel(0xf0, 0xf0, 0xf0);
    const QColor darkPanel(0x1e, 0x1e, 0x1e);
    const QColor black(0, 0, 0);
    for (const QPalette& palette : {light, dark}) {
        const QIcon icon = trayIcon(palette);
        ASSERT_FALSE(icon.isNull());
        for (const QColor& panel : {lightPanel, darkPanel, black}) {
            EXPECT_GT(contrast(icon, panel), 90) << palette.color(QPalette::Window).name().toStdString() << " on "
                                                 << panel.name().toStdString();
        }
    }
    // Drawn in the palette's own text colour: dark on a light desktop, light on a dark one.
    EXPECT_GT(contrast(trayIcon(light), lightPanel), 150);
    EXPECT_GT(contrast(trayIcon(dark), darkPanel), 150);

    // The tray follows the desktop when its palette changes.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(light);
    menubartest::ModelFixture f;
    Tray tray(f.make(), [](StatusMenuAction) {}, [] {});
    runEvents();
    EXPECT_GT(contrast(tray.icon().icon(), lightPanel), 150);
    QApplication::setPalette(dark);
    runEvents();
    EXPECT_GT(contrast(tray.icon().icon(), darkPanel), 150);
    QApplication::setPalette(before);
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

// A window opens in the middle of the screen the first time, not at its corner over another
// window; shown again, it stays where the user moved it.
TEST(WidgetWindows, AWindowOpensCentredThenWhereTheUserLeftIt) {
    menubartest::ModelFixture f;
    AppModel& model = f.make();
    WindowBuilders builders;
    QPointer<QWidget> panelWindow;
    builders.controlPanel = [&panelWindow](SettingsSection, std::function<void()>) {
        panelWindow = new QWidget;
        panelWindow->resize(400, 300);
        return panelWindow.data();
    };
    WidgetWindowFactory factory(model, builders);
    auto panel = factory.makeControlPanel(SettingsSection::home, [] {});
    panel->showAndRaise();
    const QRect screen = panelWindow->screen()->availableGeometry();
    const QPoint offset = panelWindow->frameGeometry().center() - screen.center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();

    panelWindow->move(screen.topLeft() + QPoint(10, 20));
    const QPoint moved = panelWindow->pos();
    panelWindow->close();
    panel->showAndRaise();
    EXPECT_EQ(panelWindow->pos(), moved);
}

}  // namespace
