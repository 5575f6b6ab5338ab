#include "app/AppDelegate.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <exception>

#include "DiagnosticLog.h"
#include "LoginItem.h"
#include "analytics/AnalyticsEvent.h"
#include "app/AppModel.h"
#include "app/UrlRouter.h"
#include "async/Detach.h"
#include "settings/AppPreferences.h"

namespace pavlune {

namespace {

QCoro::Task<> signInFrom(QPointer<AppModel> model, QPointer<QWindow> anchor) {
    if (!model) co_return;
    co_await model->signIn(anchor.data());
}

}  // namespace

AppDelegate::AppDelegate(AppModel& model, AppWindowFactory& windows, Environment environment, QObject* parent)
    : QObject(parent), model_(model), windows_(windows), environment_(std::move(environment)) {}

AppDelegate::~AppDelegate() {
    // The model outlives the delegate; its callbacks must not reach a delegate that is gone.
    model_.openControlPanel = nullptr;
    model_.openDownloader = nullptr;
}

void AppDelegate::launch(const QStringList& urls) {
    registerLoginItem();
    setUpStatusItem();
    QPointer<AppDelegate> self(this);
    model_.openControlPanel = [self] {
        if (self) self->showSettings(SettingsSection::home);
    };
    model_.openDownloader = [self] {
        if (self) self->showDownloader();
    };
    model_.start();
    firstRun_ = !model_.preferences().setupGuideCompleted();
    if (firstRun_) showSetupGuide();
    openURLs(urls);
}

void AppDelegate::registerLoginItem() {
    if (!environment_.installedRun) return;
    try {
        // Writes nothing when our entry is there already or the user turned it off.
        LoginItem::registerProgram(environment_.program);
    } catch (const std::exception& error) {
        DiagnosticLog::app().write("app.log", "Cannot register login item", &error);
    }
}

void AppDelegate::setUpStatusItem() {
    QPointer<AppDelegate> self(this);
    statusItem_ = windows_.makeStatusItem(
        [self](StatusMenuAction action) {
            if (self) self->perform(action);
        },
        [self] {
            if (self) self->noTray();
        });
}

void AppDelegate::noTray() {
    DiagnosticLog::app().write("app.log", "No tray: the status menu goes on the control panel");
    noTray_ = true;
    // Without a tray the panel stands in for it, but only when the user started the program: a
    // start at login opens nothing of its own, and a first run shows the guide alone.
    if (controlPanel_) showStatusMenuBar();
    else if (!environment_.startedAtLogin && !firstRun_) showSettings(SettingsSection::home);
}

void AppDelegate::showStatusMenuBar() {
    if (!noTray_ || !controlPanel_ || statusMenuBarShown_) return;
    statusMenuBarShown_ = true;
    QPointer<AppDelegate> self(this);
    controlPanel_->showStatusMenuBar([self](StatusMenuAction action) {
        if (self) self->perform(action);
    });
}

void AppDelegate::handleLaunch(const QStringList& urls) {
    if (urls.isEmpty()) {
        reopen();
        return;
    }
    openURLs(urls);
}

void AppDelegate::openURLs(const QStringList& urls) {
    for (const QString& text : urls) {
        switch (routeURL(text.toStdString())) {
        case UrlRoute::ignore: break;
        case UrlRoute::home: showSettings(SettingsSection::home); break;
        case UrlRoute::downloader: showDownloader(); break;
        // Logged, if at all, without its query: a callback carries a token.
        case UrlRoute::signIn: model_.handleSignInCallback(QUrl(text)); break;
        }
    }
}

void AppDelegate::reopen() { showSettings(SettingsSection::home); }

void AppDelegate::showSettings(SettingsSection section) {
    if (!controlPanel_) {
        QPointer<AppDelegate> self(this);
        // The section applies only here: a panel shown again keeps the one the user left.
        controlPanel_ = windows_.makeControlPanel(section, [self] {
            if (self) self->showSetupGuide();
        });
    }
    controlPanel_->showAndRaise();
    showStatusMenuBar();
}

void AppDelegate::showSetupGuide() {
    if (!setupGuide_) {
        QPointer<AppDelegate> self(this);
        setupGuide_ = windows_.makeSetupGuide([self] {
            if (self) self->guideClosed();
        });
    }
    model_.guideFinished = false;
    model_.isSetupGuideOpen = true;
    setupGuide_->showAndRaise();
}

void AppDelegate::guideClosed() {
    model_.isSetupGuideOpen = false;
    // The quit closes the windows itself: that is no close by the user.
    if (!model_.guideFinished && !model_.isQuitting()) model_.analytics().log(AnalyticsEvent::guideClose(model_.guideStep));
}

void AppDelegate::showDownloader() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->showDownloaderNow();
    });
}

void AppDelegate::showDownloaderNow() {
    model_.analytics().log(AnalyticsEvent::screenView(AnalyticsScreen::documents));
    if (downloader_) {
        downloader_->reload();
    } else {
        downloader_ = windows_.makeDownloader();
    }
    downloader_->showAndRaise();
}

void AppDelegate::perform(StatusMenuAction action) {
    switch (action) {
    case StatusMenuAction::none: break;
    case StatusMenuAction::downloadUpdate: model_.openUpdateDownload(); break;
    case StatusMenuAction::openSettings: showSettings(SettingsSection::home); break;
    case StatusMenuAction::openDownloader: showDownloader(); break;
    case StatusMenuAction::openGuide: showSetupGuide(); break;
    case StatusMenuAction::testPrint: detach(model_.runTestPrint()); break;
    case StatusMenuAction::signIn:
        showSettings(SettingsSection::account);
        detach(signInFrom(QPointer<AppModel>(&model_), QPointer<QWindow>(controlPanel_->anchor())));
        break;
    case StatusMenuAction::exportLogs:
        if (environment_.exportLogs) detach(environment_.exportLogs());
        break;
    case StatusMenuAction::quit:
        if (environment_.quit) environment_.quit();
        break;
    }
}

}  // namespace pavlune
