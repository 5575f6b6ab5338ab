#pragma once

#include <functional>
#include <memory>

#include "ui/panel/ControlPanelSource.h"

namespace pavlune {

class AppModel;
class DiagnosticLog;
class EulaWindow;
class FileChooser;
class ModelSavingsSource;
class PrivilegedRunner;

// What the control panel needs beside the model: the program's windows and tools. Alerts and
// links go through the model's desktop seams.
struct ControlPanelSeams {
    EulaWindow* eula = nullptr;
    FileChooser* files = nullptr;
    const PrivilegedRunner* runner = nullptr;
    DiagnosticLog* appLog = nullptr;  // the application's log; DiagnosticLog::app() when none
    std::function<void()> openGuide;
    // Ends the process after a successful uninstall; _exit when none.
    std::function<void(int)> exitProcess;
};

// The control panel over the application model.
class AppModelPanelSource final : public ControlPanelSource {
    Q_OBJECT
public:
    AppModelPanelSource(AppModel& model, ControlPanelSeams seams, QObject* parent = nullptr);
    ~AppModelPanelSource() override;

    bool isSignedIn() const override;
    std::optional<std::string> accountEmail() const override;
    std::optional<std::string> accountID() const override;
    bool printerInstalled() const override;
    std::string printerName() const override;
    std::optional<DaemonStatus> daemonStatus() const override;
    PrinterProblem printerProblem() const override;
    StorageState storage() const override;
    bool testPrintSucceeded() const override;
    std::optional<AvailableUpdate> availableUpdate() const override;
    bool isUpdateRequired() const override;
    bool isKeyringWaiting() const override;
    AnalyticsConsent analyticsConsent() const override;
    const MarketProfile& market() const override;
    SavingsSource& savings() override;

    void refreshPrinterState() override;
    QCoro::Task<> refreshAccountDetails() override;
    void runTestPrint() override;
    void openUpdateDownload() override;
    void openDownloader() override;
    void signIn(QWidget* anchor) override;
    void signOut() override;
    QCoro::Task<> deleteAccount() override;
    QCoro::Task<EulaAgreement> fetchEulaAgreement() override;
    void setAnalyticsConsent(AnalyticsConsent consent) override;
    void logScreen(AnalyticsScreen screen) override;

    QCoro::Task<AlertResponse> alert(AlertRequest request) override;
    void openUrl(const QUrl& url) override;
    void openPrinterSettings() override;
    LinkOpener& links() override { return *links_; }
    void openGuide() override;
    void showEula() override;
    void showLicenses() override;
    QCoro::Task<> exportLogs() override;
    QCoro::Task<> uninstall() override;

private:
    AppModel& model_;
    ControlPanelSeams seams_;
    ModelSavingsSource* savings_;
    LinkOpener* links_;
};

}  // namespace pavlune
