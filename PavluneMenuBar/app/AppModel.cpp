#include "app/AppModel.h"

#include <QCoreApplication>

#include <algorithm>

#include "AlertPresenter.h"
#include "AppLanguage.h"
#include "DiagnosticLog.h"
#include "InstalledRun.h"
#include "Localization.h"
#include "PavluneConstants.h"
#include "Workspace.h"
#include "account/SignInWaitPrompt.h"
#include "analytics/AnalyticsBuckets.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TokenStoring.h"
#include "async/Detach.h"
#include "async/RunOnPool.h"
#include "eula/EulaAgreementManager.h"
#include "library/DocumentLibrary.h"
#include "print/DocumentUploader.h"
#include "print/PrintJobProcessor.h"
#include "print/PrintJournal.h"
#include "printer/DaemonClient.h"
#include "printer/TestPrint.h"
#include "savings/PageCountService.h"
#include "savings/PageCountStore.h"
#include "savings/SavingsCalculator.h"
#include "settings/AppPreferences.h"
#include "text/UserErrorText.h"
#include "updates/AppVersion.h"

namespace pavlune {
namespace {

QUrl signInRedirectURI(const std::string& apiBaseURL) {
    return QUrl(QString::fromStdString(apiBaseURL)).resolved(QUrl(QStringLiteral("login/apple/callback")));
}

const char* consentName(AnalyticsConsent consent) {
    switch (consent) {
    case AnalyticsConsent::granted: return "granted";
    case AnalyticsConsent::denied: return "denied";
    case AnalyticsConsent::undecided: break;
    }
    return "undecided";
}

}  // namespace

AppModel::AppModel(AppDependencies dependencies, AppViews views, QObject* parent)
    : QObject(parent),
      dependencies_(std::move(dependencies)),
      views_(std::move(views)),
      notifier_(dependencies_.desktop.notifications, *dependencies_.analytics, InstalledRun::isInstalled()),
      appleSignIn_(*dependencies_.desktop.workspace, views_.signInWait, signInRedirectURI(dependencies_.apiBaseURL)),
      trayLinks_(dependencies_.desktop.workspace),
      analyticsConsent_(dependencies_.analytics->consent()) {
    AppPreferences& prefs = preferences();
    if (!prefs.firstLaunchDate()) prefs.setFirstLaunchDate(std::chrono::system_clock::now());
    // The name without a queue until the scheduler answers; only the name is taken from that
    // answer: the queue is looked at again by refreshPrinterState().
    printerName_ = std::string(AppLanguage::current().printerDisplayName());
    detach(lookUpPrinter(false));
    unitPrice_ = prefs.unitPrice(market());
    savingsData_ = dependencies_.pageCountStore->load();
    testPrintSucceeded_ = prefs.firstPrintSucceeded();

    connect(&trayLinks_, &LinkOpener::failureChanged, this, [this] {
        if (const auto& failure = trayLinks_.failure()) {
            notify(L("ブラウザーを開けませんでした。次のアドレスをブラウザーで開いてください。"),
                   failure->address.toStdString());
        }
    });

    QPointer<AppModel> self(this);
    eula_ = std::make_unique<EulaAgreementManager>(
        prefs, api(), PavluneConstants::eulaVersion, DiagnosticLog::app(),
        [self]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->askAgreement();
        },
        [self](const std::exception& error) {
            if (self) self->handleAuthError(error);
        },
        analytics());
    eula_->setOnTermsAcceptedChange([self](bool accepted) {
        if (self) self->publish(self->termsAccepted_, accepted, &AppModel::termsAcceptedChanged);
    });
    termsAccepted_ = eula_->termsAccepted();
    isUpdateRequired_ = !AppVersion::isSupported(PavluneConstants::version, prefs.minimumSupportedVersion());
    // Told on the store's thread; published on this one. An unlock prompt opened by the read
    // started before the model counts from the start.
    dependencies_.tokenStore->setOnWaitingForUnlockChange([self] {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [self] {
                if (self)
                    self->publish(self->isKeyringWaiting_, self->dependencies_.tokenStore->isWaitingForUnlock(),
                                  &AppModel::isKeyringWaitingChanged);
            },
            Qt::QueuedConnection);
    });
    isKeyringWaiting_ = dependencies_.tokenStore->isWaitingForUnlock();
    refreshAccountState();

    printTimer_.setInterval(std::chrono::seconds(printTimerSeconds));
    updateTimer_.setInterval(std::chrono::seconds(updateTimerSeconds));
    connect(&printTimer_, &QTimer::timeout, this, [self] {
        if (!self) return;
        self->jobProcessor().processPending();
        self->refreshPrinterState();
    });
    connect(&updateTimer_, &QTimer::timeout, this, [self] {
        if (self) detach(self->checkForUpdate());
    });
}

AppModel::~AppModel() {
    dependencies_.tokenStore->setOnWaitingForUnlockChange({});
    printTimer_.stop();
    updateTimer_.stop();
    if (jobProcessor_) jobProcessor_->cancel();
    // The processor and the manager refer to the client; they go first.
    jobProcessor_.reset();
    eula_.reset();
}

APIClient& AppModel::api() {
    if (!api_)
        api_ = std::make_unique<APIClient>(QUrl(QString::fromStdString(dependencies_.apiBaseURL)), dependencies_.transport,
                                           dependencies_.tokenStore, DiagnosticLog::app());
    return *api_;
}

DocumentUploader& AppModel::uploader() {
    if (!uploader_) uploader_ = std::make_unique<DocumentUploader>(api(), DiagnosticLog::app());
    return *uploader_;
}

DocumentLibrary& AppModel::documentLibrary() {
    if (!documentLibrary_)
        documentLibrary_ = std::make_unique<DocumentLibrary>(api(), dependencies_.documentCacheRoot, DiagnosticLog::app());
    return *documentLibrary_;
}

PageCountService& AppModel::pageCountService() {
    if (!pageCountService_)
        pageCountService_ = std::make_unique<PageCountService>(api(), *dependencies_.pageCountStore, DiagnosticLog::app());
    return *pageCountService_;
}

DaemonConnecting& AppModel::daemon() {
    if (!daemon_) {
        QPointer<AppModel> self(this);
        // Called on the link's thread: only hands the work to the main thread.
        daemon_ = dependencies_.makeDaemon([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) self->jobProcessor().processPending();
                },
                Qt::QueuedConnection);
        });
    }
    return *daemon_;
}

UpdateChecker& AppModel::updateChecker() {
    if (!updateChecker_)
        updateChecker_ = std::make_unique<UpdateChecker>(QUrl(QString::fromStdString(dependencies_.updateManifestURL)),
                                                         std::string(PavluneConstants::version), std::nullopt,
                                                         dependencies_.transport);
    return *updateChecker_;
}

PrintJobProcessor& AppModel::jobProcessor() {
    if (!jobProcessor_) {
        DaemonConnecting& source = daemon();
        APIClient& client = api();
        DocumentUploader& documentUploader = uploader();
        jobProcessor_ = std::make_unique<PrintJobProcessor>(*this, source, client, documentUploader,
                                                            PrintJobProcessor::defaultWorkRoot(),
                                                            PrintJournal::defaultFile(), DiagnosticLog::app(), analytics());
    }
    return *jobProcessor_;
}

void AppModel::setUnitPrice(Decimal price) {
    publish(unitPrice_, std::move(price), &AppModel::unitPriceChanged);
    preferences().setUnitPrice(unitPrice_, market());
}

SavingsCalculator AppModel::savings() const { return SavingsCalculator(savingsData_, unitPrice_); }

void AppModel::start() {
    publish(analyticsConsent_, analytics().consent(), &AppModel::analyticsConsentChanged);
    analytics().set(AnalyticsUserProperty::locale, std::string(AppLanguage::current().analyticsCode()));
    detach(notifier_.requestAuthorization());
    daemon().connect();
    refreshPrinterState();
    jobProcessor().processPending();
    // The agreement of the stored account, once the store has been read; a read that ended only
    // now (or again, after a refused one) is published first.
    detach([](QPointer<AppModel> self, std::shared_ptr<TokenStoring> store) -> QCoro::Task<> {
        const bool known = store->isLoaded();
        const std::optional<AuthTokens> tokens = co_await store->loadAsync();
        if (!self) co_return;
        if (!known) self->publishAccountState(tokens);
        self->eula_->sync();
    }(QPointer<AppModel>(this), dependencies_.tokenStore));
    printTimer_.start();
    detach(checkForUpdate());
    updateTimer_.start();
}

QCoro::Task<> AppModel::shutdown() {
    quitting_ = true;
    quit_.cancel();
    printTimer_.stop();
    updateTimer_.stop();
    if (jobProcessor_) co_await jobProcessor_->quit();
    // Whatever is added meanwhile is awaited too.
    for (;;) {
        const auto running = std::find_if(heldAtQuit_.begin(), heldAtQuit_.end(),
                                          [](const SharedTask<void>& held) { return !held.isDone(); });
        if (running == heldAtQuit_.end()) break;
        const SharedTask<void> work = *running;
        try {
            co_await work.wait();
        } catch (...) {
            // Its failure is its own; the quit goes on.
        }
    }
}

void AppModel::waitAtQuit(SharedTask<void> work) {
    std::erase_if(heldAtQuit_, [](const SharedTask<void>& held) { return held.isDone(); });
    heldAtQuit_.push_back(std::move(work));
}

bool AppModel::isQuitHeld() const {
    return std::any_of(heldAtQuit_.begin(), heldAtQuit_.end(), [](const SharedTask<void>& held) { return !held.isDone(); });
}

void AppModel::refreshPrinterState() {
    detach(lookUpPrinter(true));
    detach([](QPointer<AppModel> self, std::shared_ptr<DaemonConnecting> daemon) -> QCoro::Task<> {
        OptionalStatus status;
        bool answered = true;
        try {
            status = co_await daemon->status();
        } catch (...) {
            // A daemon that does not answer reads as no status, and is told from one not asked yet.
            answered = false;
        }
        if (!self) co_return;
        self->daemonAnswered_ = answered;
        self->publish(self->daemonStatus_, std::move(status), &AppModel::daemonStatusChanged);
    }(QPointer<AppModel>(this), (daemon(), daemon_)));
}

QCoro::Task<> AppModel::lookUpPrinter(bool withInstalled) {
    QPointer<AppModel> self(this);
    const std::uint64_t asked = ++printerLookups_;
    PrinterRegistration::QueueState state;
    std::function<void()> lookUp = [&state, printer = dependencies_.printer] { state = printer(); };
    co_await runOnPool(std::move(lookUp));
    if (!self || asked < printerLookupAnswered_) co_return;
    printerLookupAnswered_ = asked;
    if (withInstalled) {
        printServiceAnswered_ = state.schedulerAnswered;
        publish(printerInstalled_, state.installed, &AppModel::printerInstalledChanged);
    }
    publish(printerName_, std::move(state.name), &AppModel::printerNameChanged);
}

QCoro::Task<> AppModel::checkForUpdate() {
    QPointer<AppModel> self(this);
    UpdateCheckResult result;
    try {
        result = co_await updateChecker().check();
    } catch (const std::exception& error) {
        DiagnosticLog::app().write("app.log", "Update check failed", &error);
        co_return;
    }
    if (!self) co_return;
    AppPreferences& prefs = preferences();
    publish(availableUpdate_, result.available, &AppModel::availableUpdateChanged);
    prefs.setMinimumSupportedVersion(result.minimumVersion);
    const bool supported = AppVersion::isSupported(PavluneConstants::version, result.minimumVersion);
    if (supported == isUpdateRequired_) {
        if (supported) {
            DiagnosticLog::app().write("app.log", "This version is supported again");
        } else {
            DiagnosticLog::app().write("app.log",
                                       "This version is no longer supported minimum=" + result.minimumVersion.value_or("-"));
            analytics().log(AnalyticsEvent::updateRequired());
        }
        publish(isUpdateRequired_, !supported, &AppModel::isUpdateRequiredChanged);
    }
    if (availableUpdate_ && prefs.notifiedUpdateVersion() != availableUpdate_->version) {
        const std::string version = availableUpdate_->version;
        prefs.setNotifiedUpdateVersion(version);
        DiagnosticLog::app().write("app.log", "Update available " + version);
        analytics().log(AnalyticsEvent::updateAvailable());
        if (supported) {
            notify(L("新しいバージョンがあります"),
                   L("バージョン %@ を公開しました。通知領域のアイコンからダウンロードできます。", {version}));
        } else {
            notify(L("新しいバージョンが必要です"), L("このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。"));
        }
    }
}

QUrl AppModel::updateDownloadURL() const {
    return availableUpdate_ ? availableUpdate_->downloadURL : QUrl(QString::fromStdString(PavluneConstants::websiteURL()));
}

void AppModel::openUpdateDownload() { trayLinks_.open(updateDownloadURL()); }

QCoro::Task<> AppModel::runTestPrint() {
    analytics().log(AnalyticsEvent::testPrint());
    try {
        co_await TestPrint::run();
    } catch (const std::exception& error) {
        analytics().logError(AnalyticsErrorContext::testPrint, error);
        showFailure(L("テスト印刷"), error);
    }
}

void AppModel::showFailure(const std::string& message, const std::exception& error) {
    AlertRequest request;
    request.message = QString::fromStdString(message);
    request.informativeText = QString::fromStdString(userErrorText(error));
    request.style = AlertStyle::warning;
    request.buttons = {QStringLiteral("OK")};
    request.escapeButton = 0;
    detach([](std::shared_ptr<AlertPresenter> alerts, AlertRequest alert) -> QCoro::Task<> {
        co_await alerts->present(std::move(alert));
    }(dependencies_.desktop.alerts, std::move(request)));
}

QCoro::Task<> AppModel::refreshSavings() {
    if (!isSignedIn_) co_return;
    QPointer<AppModel> self(this);
    publish(savingsLoading_, true, &AppModel::savingsLoadingChanged);
    publish(savingsError_, OptionalText(), &AppModel::savingsErrorChanged);
    try {
        SavingsSnapshot snapshot = co_await pageCountService().refresh();
        if (!self) co_return;
        publish(savingsData_, std::move(snapshot), &AppModel::savingsDataChanged);
        analytics().set(AnalyticsUserProperty::documentCount,
                        AnalyticsBuckets::documentCount(static_cast<int>(savingsData_.pageCounts.size())));
    } catch (const std::exception& error) {
        if (!self) co_return;
        if (isReauthentication(error)) refreshAccountState();
        publish(savingsError_, OptionalText(userErrorText(error)), &AppModel::savingsErrorChanged);
    }
    publish(savingsLoading_, false, &AppModel::savingsLoadingChanged);
}

QCoro::Task<> AppModel::loadStorage() {
    QPointer<AppModel> self(this);
    publish(storage_, StorageState(load_state::Loading{}), &AppModel::storageChanged);
    try {
        const StorageUsage usage = co_await api().storage();
        if (!self) co_return;
        publish(storage_, StorageState(load_state::Loaded<StorageDisplayState>{StorageDisplayState{usage.totalBytes, 0}}),
                &AppModel::storageChanged);
    } catch (const std::exception& error) {
        if (!self) co_return;
        publish(storage_, loadState(error), &AppModel::storageChanged);
    }
}

AppModel::StorageState AppModel::loadState(const std::exception& error) {
    if (isReauthentication(error)) refreshAccountState();
    else if (const auto* api = dynamic_cast<const APIError*>(&error); api && api->statusCode() == 404)
        return load_state::UserNotFound{};
    return load_state::Failed{L("情報を取得できませんでした")};
}

void AppModel::setAnalyticsConsent(AnalyticsConsent consent) {
    if (consent != analytics().consent())
        DiagnosticLog::app().write("app.log", std::string("Analytics consent changed to ") + consentName(consent));
    analytics().setConsent(consent);
    publish(analyticsConsent_, analytics().consent(), &AppModel::analyticsConsentChanged);
}

void AppModel::askAnalyticsConsentAfterPrintIfNeeded() {
    if (!analytics().needsConsentDecision()) return;
    if (isConsentPromptRunning() || isSetupGuideInProgress()) return;
    analyticsConsentPrompt_ = SharedTask<void>([](QPointer<AppModel> self) -> QCoro::Task<> {
        if (!self || !self->analytics().needsConsentDecision()) co_return;
        // A copy: the question outlives the model if the program quits while it is open.
        const auto ask = self->dependencies_.askAnalyticsConsent;
        const std::optional<bool> share = co_await ask();
        // Closed unanswered, or answered once the quit began: the question stays open.
        if (!self || !share || self->quitting_) co_return;
        self->setAnalyticsConsent(*share ? AnalyticsConsent::granted : AnalyticsConsent::denied);
    }(QPointer<AppModel>(this)));
}

}  // namespace pavlune
