#pragma once

// What the control panel reads and calls, so that it can be shown over the application model or
// over a fixed state (the screenshot tool, the tests).

#include <optional>
#include <string>

#include <QObject>
#include <QUrl>
#include <QCoro/QCoroTask>

#include "AlertPresenter.h"
#include "DaemonStatus.h"
#include "analytics/AppAnalytics.h"
#include "app/StorageState.h"
#include "eula/EulaAgreement.h"
#include "panel/LinkOpener.h"
#include "printer/PrinterCheck.h"
#include "settings/MarketProfile.h"
#include "updates/UpdateChecker.h"

class QWidget;

namespace pavlune {

class SavingsSource;

class ControlPanelSource : public QObject {
    Q_OBJECT
public:
    using StorageState = pavlune::StorageState;
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    virtual std::optional<std::string> accountEmail() const = 0;
    virtual std::optional<std::string> accountID() const = 0;
    virtual bool printerInstalled() const = 0;
    virtual std::string printerName() const = 0;
    virtual std::optional<DaemonStatus> daemonStatus() const = 0;
    // What keeps the printer from taking jobs, from the queue lookup and the daemon's status.
    virtual PrinterProblem printerProblem() const = 0;
    virtual StorageState storage() const = 0;
    virtual bool testPrintSucceeded() const = 0;
    virtual std::optional<AvailableUpdate> availableUpdate() const = 0;
    virtual bool isUpdateRequired() const = 0;
    // The keyring holding the sign-in waits for the user to unlock it.
    virtual bool isKeyringWaiting() const { return false; }
    virtual AnalyticsConsent analyticsConsent() const = 0;
    virtual const MarketProfile& market() const = 0;
    virtual SavingsSource& savings() = 0;

    // The model's operations.
    virtual void refreshPrinterState() = 0;
    virtual QCoro::Task<> refreshAccountDetails() = 0;
    // Started, not awaited: the model reports the outcome.
    virtual void runTestPrint() = 0;
    virtual void openUpdateDownload() = 0;
    virtual void openDownloader() = 0;
    // A sign-in presented over `anchor`'s window.
    virtual void signIn(QWidget* anchor) = 0;
    virtual void signOut() = 0;
    virtual QCoro::Task<> deleteAccount() = 0;
    virtual QCoro::Task<EulaAgreement> fetchEulaAgreement() = 0;
    virtual void setAnalyticsConsent(AnalyticsConsent consent) = 0;
    virtual void logScreen(AnalyticsScreen screen) = 0;

    // The desktop and the other windows.
    virtual QCoro::Task<AlertResponse> alert(AlertRequest request) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    virtual void openPrinterSettings() = 0;
    // Where the links and tools above are opened: one that fails is shown by the window.
    virtual LinkOpener& links() = 0;
    virtual void openGuide() = 0;
    virtual void showEula() = 0;
    virtual void showLicenses() = 0;
    // Each reports its own outcome; the panel only starts them.
    virtual QCoro::Task<> exportLogs() = 0;
    virtual QCoro::Task<> uninstall() = 0;

signals:
    // Any published value changed (an equal value too).
    void changed();
};

}  // namespace pavlune
