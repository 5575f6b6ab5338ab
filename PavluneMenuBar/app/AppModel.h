#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "DaemonStatus.h"
#include "account/AppleSignIn.h"
#include "analytics/AppAnalytics.h"
#include "api/AuthTokens.h"
#include "app/AppDependencies.h"
#include "app/AppViews.h"
#include "app/Notifier.h"
#include "app/StorageState.h"
#include "panel/LinkOpener.h"
#include "async/CancellationToken.h"
#include "async/SharedTask.h"
#include "print/PrintJobEnvironment.h"
#include "savings/SavingsSnapshot.h"
#include "settings/Decimal.h"
#include "updates/UpdateChecker.h"

class QUrl;
class QWindow;

namespace pavlune {

class APIClient;
class DocumentLibrary;
class DocumentUploader;
class EulaAgreementManager;
struct EulaAgreement;
class PageCountService;
class PrintJobProcessor;
struct SavingsCalculator;

// The application's one central model, on the main thread for the whole run: it owns the
// services, publishes the state the windows show, runs the periodic work and answers the print
// pipeline. Every published member signals on each assignment, an equal value too.
class AppModel final : public QObject, public PrintJobEnvironment {
    Q_OBJECT
public:
    using StorageState = pavlune::StorageState;
    using OptionalText = std::optional<std::string>;
    using OptionalStatus = std::optional<DaemonStatus>;
    using OptionalUpdate = std::optional<AvailableUpdate>;

    static constexpr int printTimerSeconds = 60;
    static constexpr int updateTimerSeconds = 86400;

    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(OptionalText accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(OptionalText accountID READ accountID NOTIFY accountIDChanged)
    Q_PROPERTY(bool printerInstalled READ printerInstalled NOTIFY printerInstalledChanged)
    Q_PROPERTY(std::string printerName READ printerName NOTIFY printerNameChanged)
    Q_PROPERTY(OptionalStatus daemonStatus READ daemonStatus NOTIFY daemonStatusChanged)
    Q_PROPERTY(OptionalText activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(StorageState storage READ storage NOTIFY storageChanged)
    Q_PROPERTY(SavingsSnapshot savingsData READ savingsData NOTIFY savingsDataChanged)
    Q_PROPERTY(bool savingsLoading READ savingsLoading NOTIFY savingsLoadingChanged)
    Q_PROPERTY(OptionalText savingsError READ savingsError NOTIFY savingsErrorChanged)
    Q_PROPERTY(Decimal unitPrice READ unitPrice WRITE setUnitPrice NOTIFY unitPriceChanged)
    Q_PROPERTY(bool testPrintSucceeded READ testPrintSucceeded NOTIFY testPrintSucceededChanged)
    Q_PROPERTY(bool termsAccepted READ termsAccepted NOTIFY termsAcceptedChanged)
    Q_PROPERTY(AnalyticsConsent analyticsConsent READ analyticsConsent NOTIFY analyticsConsentChanged)
    Q_PROPERTY(OptionalUpdate availableUpdate READ availableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool isUpdateRequired READ isUpdateRequired NOTIFY isUpdateRequiredChanged)
    Q_PROPERTY(bool isKeyringWaiting READ isKeyringWaiting NOTIFY isKeyringWaitingChanged)

    // Builds the model; opens no connection and starts no timer.
    explicit AppModel(AppDependencies dependencies, AppViews views = {}, QObject* parent = nullptr);
    ~AppModel() override;

    const AppDependencies& dependencies() const noexcept { return dependencies_; }
    AppPreferences& preferences() const { return *dependencies_.preferences; }
    AppAnalytics& analytics() const { return *dependencies_.analytics; }
    const MarketProfile& market() const noexcept { return dependencies_.market; }
    Notifier& notifier() { return notifier_; }
    AppleSignIn& appleSignIn() { return appleSignIn_; }

    // Built on first use and kept.
    APIClient& api();
    DocumentUploader& uploader();
    DocumentLibrary& documentLibrary();
    PageCountService& pageCountService();
    DaemonConnecting& daemon();
    UpdateChecker& updateChecker();
    PrintJobProcessor& jobProcessor();
    EulaAgreementManager& eula() { return *eula_; }

    // Set by the program: the control panel at home, the downloader window.
    std::function<void()> openControlPanel;
    std::function<void()> openDownloader;

    // The setup guide's bookkeeping.
    std::string guideStep = "mobile_app";
    bool guideFinished = false;
    bool isSetupGuideOpen = false;

    bool isSignedIn() const { return isSignedIn_; }
    OptionalText accountEmail() const { return accountEmail_; }
    OptionalText accountID() const { return accountID_; }
    bool printerInstalled() const { return printerInstalled_; }
    // From the same lookup, published with printerInstalled: whether the scheduler answered it.
    bool printServiceAnswered() const { return printServiceAnswered_; }
    std::string printerName() const { return printerName_; }
    OptionalStatus daemonStatus() const { return daemonStatus_; }
    // Published with daemonStatus: false when the daemon's last status call failed, true when it
    // answered or was not asked yet.
    bool daemonAnswered() const { return daemonAnswered_; }
    StorageState storage() const { return storage_; }
    SavingsSnapshot savingsData() const { return savingsData_; }
    bool savingsLoading() const { return savingsLoading_; }
    OptionalText savingsError() const { return savingsError_; }
    Decimal unitPrice() const { return unitPrice_; }
    // Publishes the price and stores it for the current market.
    void setUnitPrice(Decimal price);
    bool testPrintSucceeded() const { return testPrintSucceeded_; }
    bool termsAccepted() const { return termsAccepted_; }
    AnalyticsConsent analyticsConsent() const { return analyticsConsent_; }
    OptionalUpdate availableUpdate() const { return availableUpdate_; }
    // The keyring that holds the sign-in waits for the user to unlock it: reading the account,
    // and every print job's sign-in check, wait with it.
    bool isKeyringWaiting() const { return isKeyringWaiting_; }
    SavingsCalculator savings() const;

    // Once, after launching: consent re-read, locale reported, notifications asked, the daemon's
    // link opened, printer state, pending jobs, agreement sync, then the 60 s and daily timers.
    void start();
    // For the quit. From its first line on the quit has begun: every answer to a question that
    // arrives later is ignored (nobody may be taken to have answered), quitToken() is cancelled
    // and the print pipeline stops. Returns once the pipeline is idle and the work given to
    // waitAtQuit() has ended; a job in progress is left at the daemon for the next run.
    QCoro::Task<> shutdown();
    bool isQuitting() const noexcept { return quitting_; }
    // Cancelled when the quit begins.
    const CancellationToken& quitToken() const noexcept { return quit_; }
    // Work that must end before the program does (a privileged run the quit stops or waits for).
    void waitAtQuit(SharedTask<void> work);
    // Whether work given to waitAtQuit() still runs.
    bool isQuitHeld() const;

    void refreshPrinterState();
    QCoro::Task<> checkForUpdate();
    void openUpdateDownload();
    // What openUpdateDownload opens: the known update's page, else the web site.
    QUrl updateDownloadURL() const;
    QCoro::Task<> runTestPrint();
    QCoro::Task<> refreshSavings();
    void setAnalyticsConsent(AnalyticsConsent consent);

    // Account side.
    QCoro::Task<bool> signIn(QWindow* anchor);
    QCoro::Task<> completeSignIn();
    void signOut();
    QCoro::Task<> deleteAccount();
    void refreshAccountState();
    QCoro::Task<> refreshAccountDetails();
    void handleAuthError(const std::exception& error);
    QCoro::Task<EulaAgreement> fetchEulaAgreement();
    // A "pavlune:" URL from the router: the waiting sign-in's callback.
    bool handleSignInCallback(const QUrl& url);

    // PrintJobEnvironment.
    std::optional<std::string> activity() const override { return activity_; }
    void setActivity(std::optional<std::string> text) override;
    bool isUpdateRequired() const override { return isUpdateRequired_; }
    void showUpdateRequired() override;
    bool hasAnyEulaAgreement() const override;
    bool isSetupGuideInProgress() const override;
    QCoro::Task<bool> askEulaAgreementBeforeSignIn() override;
    QCoro::Task<bool> signInForPrint() override;
    QCoro::Task<bool> ensureTermsAcceptedForAccount() override;
    void handleAuthError(std::exception_ptr error) override;
    void recordUploaded(std::int64_t documentID, int pageCount, std::int64_t createdTime) override;
    void markPrintSucceeded() override;
    void notify(std::string title, std::string body) override;

    bool isConsentPromptRunning() const { return analyticsConsentPrompt_.isValid() && !analyticsConsentPrompt_.isDone(); }

signals:
    void isSignedInChanged();
    void accountEmailChanged();
    void accountIDChanged();
    void printerInstalledChanged();
    void printerNameChanged();
    void daemonStatusChanged();
    void activityChanged();
    void storageChanged();
    void savingsDataChanged();
    void savingsLoadingChanged();
    void savingsErrorChanged();
    void unitPriceChanged();
    void testPrintSucceededChanged();
    void termsAcceptedChanged();
    void analyticsConsentChanged();
    void availableUpdateChanged();
    void isUpdateRequiredChanged();
    void isKeyringWaitingChanged();

private:
    template <typename T, typename Signal>
    void publish(T& member, T value, Signal signal) {
        member = std::move(value);
        emit(this->*signal)();
    }

    // Awaits the token store (its first read may wait for the keyring), then publishes.
    QCoro::Task<> readAccountState();
    void publishAccountState(std::optional<AuthTokens> tokens);
    // The queue's state read off the main thread; an answer older than one published is dropped.
    QCoro::Task<> lookUpPrinter(bool withInstalled);
    QCoro::Task<bool> runSignIn(QWindow* anchor);
    QCoro::Task<bool> askAgreement();
    QCoro::Task<> loadStorage();
    StorageState loadState(const std::exception& error);
    void askAnalyticsConsentAfterPrintIfNeeded();
    void clearAccountCaches();
    void showFailure(const std::string& message, const std::exception& error);
    void processPendingLater();

    AppDependencies dependencies_;
    AppViews views_;
    std::unique_ptr<APIClient> api_;
    std::unique_ptr<DocumentUploader> uploader_;
    std::unique_ptr<DocumentLibrary> documentLibrary_;
    std::unique_ptr<PageCountService> pageCountService_;
    Notifier notifier_;
    AppleSignIn appleSignIn_;
    std::shared_ptr<DaemonConnecting> daemon_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::unique_ptr<PrintJobProcessor> jobProcessor_;
    std::unique_ptr<EulaAgreementManager> eula_;
    // The tray's links, which have no window to say a failure in: it is notified.
    LinkOpener trayLinks_;

    bool isSignedIn_ = false;
    OptionalText accountEmail_;
    OptionalText accountID_;
    bool printerInstalled_ = false;
    bool printServiceAnswered_ = true;
    std::string printerName_;
    std::uint64_t printerLookups_ = 0;
    std::uint64_t printerLookupAnswered_ = 0;
    OptionalStatus daemonStatus_;
    bool daemonAnswered_ = true;
    OptionalText activity_;
    StorageState storage_ = load_state::Idle{};
    SavingsSnapshot savingsData_;
    bool savingsLoading_ = false;
    OptionalText savingsError_;
    Decimal unitPrice_;
    bool testPrintSucceeded_ = false;
    bool termsAccepted_ = false;
    AnalyticsConsent analyticsConsent_ = AnalyticsConsent::undecided;
    OptionalUpdate availableUpdate_;
    bool isUpdateRequired_ = false;
    bool isKeyringWaiting_ = false;
    SharedTask<void> analyticsConsentPrompt_;
    SharedTask<bool> signInTask_;
    bool quitting_ = false;
    CancellationToken quit_;
    std::vector<SharedTask<void>> heldAtQuit_;
    QTimer printTimer_;
    QTimer updateTimer_;
};

}  // namespace pavlune
