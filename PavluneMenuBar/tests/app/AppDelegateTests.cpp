// The delegate over fake windows: the launch order, each window made once, the guide's close
// event, the queued downloader, the URLs of launches, the fallback without a tray, the login item.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "AppModelTestSupport.h"
#include "LoginItem.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "RecordingAnalyticsSink.h"
#include "app/AppDelegate.h"

using namespace pavlune;
using menubartest::ModelFixture;

namespace {

// Every window the delegate asked for, and what it did with them, as one ordered log.
class FakeWindows final : public AppWindowFactory {
public:
    struct Panel final : ControlPanelHost {
        explicit Panel(FakeWindows& w) : windows(w) {}
        void showAndRaise() override { windows.log.push_back("show panel"); }
        QWindow* anchor() override { return nullptr; }
        void showStatusMenuBar(std::function<void(StatusMenuAction)> perform) override {
            windows.log.push_back("menu bar");
            windows.menuBarPerform = std::move(perform);
        }
        FakeWindows& windows;
    };
    struct Guide final : SetupGuideHost {
        explicit Guide(FakeWindows& w) : windows(w) {}
        void showAndRaise() override { windows.log.push_back("show guide"); }
        FakeWindows& windows;
    };
    struct Downloader final : DownloaderHost {
        explicit Downloader(FakeWindows& w) : windows(w) {}
        void showAndRaise() override { windows.log.push_back("show downloader"); }
        void reload() override { windows.log.push_back("reload downloader"); }
        FakeWindows& windows;
    };
    struct Item final : StatusItemHost {};

    explicit FakeWindows(ModelFixture& f) : fixture(f) {}

    std::unique_ptr<ControlPanelHost> makeControlPanel(SettingsSection section, std::function<void()> guide) override {
        log.push_back("make panel " + std::string(section.rawValue()));
        openGuide = std::move(guide);
        return std::make_unique<Panel>(*this);
    }
    std::unique_ptr<SetupGuideHost> makeSetupGuide(std::function<void()> closed) override {
        log.push_back("make guide, links opened " + std::to_string(fixture.daemon->connects));
        guideClosed = std::move(closed);
        return std::make_unique<Guide>(*this);
    }
    std::unique_ptr<DownloaderHost> makeDownloader() override {
        log.push_back("make downloader");
        return std::make_unique<Downloader>(*this);
    }
    std::unique_ptr<StatusItemHost> makeStatusItem(std::function<void(StatusMenuAction)> perform,
                                                   std::function<void()> missing) override {
        log.push_back("make status item, links opened " + std::to_string(fixture.daemon->connects));
        trayPerform = std::move(perform);
        noTray = std::move(missing);
        return std::make_unique<Item>();
    }

    // The log since the last call.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    ModelFixture& fixture;
    std::vector<std::string> log;
    std::function<void()> openGuide;
    std::function<void()> guideClosed;
    std::function<void(StatusMenuAction)> trayPerform;
    std::function<void(StatusMenuAction)> menuBarPerform;
    std::function<void()> noTray;
};

void runEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct DelegateFixture {
    explicit DelegateFixture(AppDelegate::Environment environment = {}) {
        model = &f.make();
        delegate = std::make_unique<AppDelegate>(*model, windows, std::move(environment));
    }
    ~DelegateFixture() {
        delegate.reset();
        // A started model is left idle, as the program leaves it.
        testing_support::runTask(model->shutdown());
        runEvents();
    }
    int events(const std::string& name) const { return f.eventCount(name); }

    ModelFixture f;
    FakeWindows windows{f};
    AppModel* model = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

TEST(AppDelegate, FirstLaunchOpensTheGuideAfterTheStatusItemAndTheModelsStart) {
    DelegateFixture d;
    d.delegate->launch();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make status item, links opened 0", "make guide, links opened 1", "show guide"}));
    EXPECT_TRUE(d.model->isSetupGuideOpen);
    ASSERT_TRUE(d.model->openControlPanel);
    ASSERT_TRUE(d.model->openDownloader);
}

TEST(AppDelegate, ALaunchAfterTheGuideWasCompletedOpensNoWindow) {
    DelegateFixture d;
    d.f.preferences->setSetupGuideCompleted(true);
    d.delegate->launch();
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make status item, links opened 0"}));
    EXPECT_EQ(d.f.daemon->connects, 1);
}

// Each window is made once; the section applies only when the panel is made.
TEST(AppDelegate, MakesEachWindowOnceAndKeepsThePanelsSection) {
    DelegateFixture d;
    d.delegate->showSettings(SettingsSection::savings);
    d.delegate->showSettings(SettingsSection::account);
    d.delegate->reopen();
    d.delegate->showSetupGuide();
    d.windows.openGuide();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make panel savings", "show panel", "show panel", "show panel",
                                                          "make guide, links opened 0", "show guide", "show guide"}));
}

TEST(AppDelegate, ClosingTheGuideLogsItsStepUnlessItWasFinished) {
    DelegateFixture d;
    d.delegate->showSetupGuide();
    d.model->guideStep = "print_check";
    d.windows.guideClosed();
    EXPECT_FALSE(d.model->isSetupGuideOpen);
    EXPECT_EQ(d.events("guide_close"), 1);

    // Reopening resets the finish; a finished guide closes without the event.
    d.model->guideFinished = true;
    d.delegate->showSetupGuide();
    EXPECT_FALSE(d.model->guideFinished);
    EXPECT_TRUE(d.model->isSetupGuideOpen);
    d.model->guideFinished = true;
    d.windows.guideClosed();
    EXPECT_FALSE(d.model->isSetupGuideOpen);
    EXPECT_EQ(d.events("guide_close"), 1);

    bool found = false;
    for (const auto& call : d.f.sink->calls()) {
        if (call.name != "guide_close") continue;
        found = true;
        bool named = false;
        for (const auto& [key, value] : call.parameters) named = named || value == "print_check";
        EXPECT_TRUE(named);
    }
    EXPECT_TRUE(found);
}

// The quit closes every window itself: a guide it closes was not closed by the user.
TEST(AppDelegate, AGuideClosedByTheQuitLogsNoClose) {
    DelegateFixture d;
    d.delegate->showSetupGuide();
    const SharedTask<void> quitting(d.model->shutdown());
    d.windows.guideClosed();
    EXPECT_FALSE(d.model->isSetupGuideOpen);
    EXPECT_EQ(d.events("guide_close"), 0);
}

// Two calls in one turn: one window, two screen views, one reload, on a later turn.
TEST(AppDelegate, TwoDownloaderCallsInOneTurnMakeOneWindow) {
    DelegateFixture d;
    d.delegate->showDownloader();
    d.delegate->showDownloader();
    EXPECT_TRUE(d.windows.take().empty());
    EXPECT_EQ(d.delegate->downloader(), nullptr);
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make downloader", "show downloader", "reload downloader", "show downloader"}));
    EXPECT_EQ(d.events("screen_view"), 2);

    d.windows.trayPerform = nullptr;
    d.delegate->perform(StatusMenuAction::openDownloader);
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"reload downloader", "show downloader"}));
    EXPECT_EQ(d.events("screen_view"), 3);
}

TEST(AppDelegate, RoutesTheURLsOfALaunchInOrder) {
    DelegateFixture d;
    d.delegate->openURLs({"PAVLUNE-PRINTER://downloader", "https://downloader", "pavlune-printer:downloader",
                          "pavlune-printer://downloader", "pavlune://login/apple/callback?code=c&state=s"});
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make panel home", "show panel", "make downloader", "show downloader"}));

    // A later launch without a URL reopens home, with the URLs of one it handles each.
    d.delegate->handleLaunch({});
    d.delegate->handleLaunch({"pavlune-printer://other", "pavlune-printer://downloader"});
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"show panel", "show panel", "reload downloader", "show downloader"}));
}

// Without a tray the panel carries the status menu; it opens for that only on a start by the
// user after the guide was finished. A start at login and a first run leave the panel closed
// until the user starts the program again, and the menu bar comes with it then.
TEST(AppDelegate, WithoutATrayThePanelOpensOnlyOnAStartByTheUser) {
    using Log = std::vector<std::string>;
    const Log panelWithMenuBar{"make panel home", "show panel", "menu bar"};
    const struct {
        const char* name;
        bool atLogin;
        bool guideCompleted;
        Log afterNoTray;
    } cases[] = {
        {"by the user", false, true, panelWithMenuBar},
        {"by the user, first run", false, false, {}},
        {"at login", true, true, {}},
        {"at login, guide unfinished", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppDelegate::Environment environment;
        environment.startedAtLogin = c.atLogin;
        DelegateFixture d(std::move(environment));
        d.f.preferences->setSetupGuideCompleted(c.guideCompleted);
        d.delegate->launch();
        const Log launched = d.windows.take();
        // The unfinished guide shows at every start, login or not.
        EXPECT_EQ(std::count(launched.begin(), launched.end(), "show guide"), c.guideCompleted ? 0 : 1);
        d.windows.noTray();
        EXPECT_EQ(d.windows.take(), c.afterNoTray);

        // The program started again by the user: the panel, with the menu bar once.
        d.delegate->handleLaunch({});
        d.delegate->handleLaunch({});
        Log again = c.afterNoTray.empty() ? panelWithMenuBar : Log{"show panel"};
        again.push_back("show panel");
        EXPECT_EQ(d.windows.take(), again);
    }
}

// The menu bar's items act as the tray's.
TEST(AppDelegate, TheMenuBarWithoutATrayActsAsTheTraysMenu) {
    DelegateFixture d;
    d.f.preferences->setSetupGuideCompleted(true);
    d.delegate->launch();
    d.windows.noTray();
    d.windows.take();
    ASSERT_TRUE(d.windows.menuBarPerform);
    d.windows.menuBarPerform(StatusMenuAction::openGuide);
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make guide, links opened 1", "show guide"}));
}

TEST(AppDelegate, SignInFromTheMenuBringsThePanelUnchangedAndStartsFromIt) {
    DelegateFixture d;
    d.delegate->showSettings(SettingsSection::info);
    d.delegate->perform(StatusMenuAction::signIn);
    runEvents();
    EXPECT_EQ(d.windows.take(), (std::vector<std::string>{"make panel info", "show panel", "show panel"}));
    EXPECT_EQ(d.f.workspace->opened.size(), 1);
    // The user gives up waiting; the sign-in ends.
    ASSERT_TRUE(d.f.waitPrompt->cancel);
    d.f.waitPrompt->cancel();
    runEvents();
}

TEST(AppDelegate, QuitAndLogExportGoThroughTheProgram) {
    int quits = 0;
    int exports = 0;
    AppDelegate::Environment environment;
    environment.quit = [&quits] { ++quits; };
    environment.exportLogs = [&exports]() -> QCoro::Task<> {
        ++exports;
        co_return;
    };
    DelegateFixture d(std::move(environment));
    d.delegate->perform(StatusMenuAction::exportLogs);
    d.delegate->perform(StatusMenuAction::quit);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(quits, 1);
}

TEST(AppDelegate, AnInstalledRunRegistersTheLoginItemAndLivesWhenItCannot) {
    QTemporaryDir config;
    const ScopedVariable configHome("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData());
    AppDelegate::Environment environment;
    environment.installedRun = true;
    environment.program = "/usr/bin/pavlune-menubar";
    {
        DelegateFixture d(environment);
        d.delegate->launch();
        EXPECT_EQ(LoginItem::snapshot(), LoginItem::entryText("/usr/bin/pavlune-menubar"));
    }

    // A folder that cannot be made (a file is in its place, which stops root too): the log line,
    // and the launch goes on.
    std::filesystem::remove_all(config.path().toStdString() + "/autostart");
    std::ofstream(config.path().toStdString() + "/autostart") << "not a folder";
    const int before = menubartest::appLogCount("Cannot register login item");
    {
        DelegateFixture d(environment);
        d.delegate->launch();
        EXPECT_EQ(menubartest::appLogCount("Cannot register login item"), before + 1);
        EXPECT_NE(d.delegate->statusItem(), nullptr);
    }

    // A build-tree run writes nothing.
    std::filesystem::remove_all(config.path().toStdString() + "/autostart");
    {
        DelegateFixture d;
        d.delegate->launch();
        EXPECT_EQ(LoginItem::snapshot(), std::nullopt);
    }
}

}  // namespace
