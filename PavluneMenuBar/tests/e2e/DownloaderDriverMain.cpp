// downloader_driver --service URL --ca PEM (--save-all FOLDER | --view ID --width PX --out DIR)
//
// The downloader's model on the real document library and a service, with tokens in memory.
// --save-all lists the documents, toggle-clicks every one and saves them: the chooser answers
// FOLDER (FOLDER/<proposed name> for a single document). --view opens one document, announces its
// pages at PX and writes each render to DIR/page-<i>.png. Alerts take their first button.
// Prints "alert <message>", "revealed <file name>", "rendered <i> <w>x<h>" and
// "event <name> <key>=<value>..."; exits 0 without an alert, 1 with one, 2 on bad arguments.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTimer>

#include "AlertPresenter.h"
#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "PipelineDriver.h"
#include "Workspace.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "async/Sleep.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibrary.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "viewer/DocumentViewerModel.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class PrintingSink final : public pavlune::AnalyticsSink {
public:
    void logEvent(const std::string& name, const pavlune::AnalyticsEvent::Parameters& parameters) override {
        std::string line = "event " + name;
        for (const auto& [key, value] : parameters) line += " " + key + "=" + value;
        say(line);
    }
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
    void consentChanged(pavlune::AnalyticsConsent) override {}
};

class FirstButtonAlerts final : public pavlune::AlertPresenter {
public:
    QCoro::Task<pavlune::AlertResponse> present(pavlune::AlertRequest request) override {
        // A question is no failure; a notice is.
        if (request.buttons.size() < 2) {
            ++failures;
            say("alert " + request.message.toStdString());
        }
        co_return pavlune::AlertResponse{0, request.checkboxChecked};
    }
    int failures = 0;
};

class PrintingWorkspace final : public pavlune::Workspace {
public:
    bool openUrl(const QUrl&) override { return false; }
    void reveal(const QString& path) override { revealAll({path}); }
    void revealAll(const QStringList& paths) override {
        for (const auto& path : paths) say("revealed " + QFileInfo(path).fileName().toStdString());
    }
};

class FolderChooser final : public pavlune::FileChooser {
public:
    explicit FolderChooser(QString folder) : folder_(std::move(folder)) {}
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString proposedName, QString) override {
        co_return folder_ + "/" + proposedName;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return folder_; }

private:
    QString folder_;
};

class DriverAccount final : public pavlune::DownloaderAccount {
public:
    explicit DriverAccount(pavlune::DocumentLibrary& library) : library_(library) {}
    bool isSignedIn() const override { return true; }
    std::optional<std::string> accountID() const override { return "driver"; }
    pavlune::DocumentLibrary& documentLibrary() override { return library_; }
    void refreshAccountState() override {}

private:
    pavlune::DocumentLibrary& library_;
};

struct Options {
    QUrl service;
    std::filesystem::path ca;
    std::optional<std::string> saveAll;
    std::optional<std::string> view;
    long width = 0;
    std::filesystem::path out;
};

Options parse(int argc, char** argv) {
    std::map<std::string, std::string> values;
    static const std::set<std::string> known = {"--service", "--ca", "--save-all", "--view", "--width", "--out"};
    for (int i = 1; i < argc; i += 2) {
        if (!known.contains(argv[i]) || i + 1 >= argc) throw std::invalid_argument(std::string("bad argument ") + argv[i]);
        values[argv[i]] = argv[i + 1];
    }
    Options options;
    if (!values.contains("--service") || !values.contains("--ca")) throw std::invalid_argument("--service and --ca are needed");
    options.service = QUrl(QString::fromStdString(values["--service"]));
    if (!options.service.isValid()) throw std::invalid_argument("--service needs a URL");
    options.ca = values["--ca"];
    if (values.contains("--save-all")) options.saveAll = values["--save-all"];
    if (values.contains("--view")) {
        options.view = values["--view"];
        if (!values.contains("--width") || !values.contains("--out")) throw std::invalid_argument("--view needs --width and --out");
        options.width = std::stol(values["--width"]);
        if (options.width <= 0) throw std::invalid_argument("--width must be positive");
        options.out = values["--out"];
    }
    if (options.saveAll.has_value() == options.view.has_value()) throw std::invalid_argument("one of --save-all and --view");
    return options;
}

QCoro::Task<> saveAll(pavlune::DocumentDownloaderModel& model) {
    co_await model.reload();
    for (const auto& document : model.visibleDocuments()) model.click(document, {true, false});
    model.download(model.selectedDocuments());
    // The chooser answers at once, so the operation has started; wait for its end.
    while (model.operation()) co_await pavlune::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<> view(pavlune::DocumentDownloaderModel& model, const Options& options) {
    co_await model.reload();
    const auto summary = model.summary(*options.view);
    if (!summary) throw std::runtime_error("no document " + *options.view);
    model.open(*summary, pavlune::AnalyticsEvent::OpenFrom::all);
    const auto viewer = model.viewer();
    while (!viewer->document() && !viewer->error()) co_await pavlune::sleepFor(std::chrono::milliseconds(20));
    if (!viewer->document()) throw std::runtime_error(*viewer->error());
    const int pages = static_cast<int>(viewer->document()->pages().size());
    for (int i = 0; i < pages; ++i) {
        viewer->pageAppeared(i, options.width);
        while (viewer->requested().contains(i)) co_await pavlune::sleepFor(std::chrono::milliseconds(20));
        const auto render = viewer->renders().find(i);
        if (render == viewer->renders().end()) throw std::runtime_error("page " + std::to_string(i) + " not rendered");
        const QImage& image = render->second;
        image.save(QString::fromStdString((options.out / ("page-" + std::to_string(i) + ".png")).string()));
        say("rendered " + std::to_string(i) + " " + std::to_string(image.width()) + "x" + std::to_string(image.height()));
    }
    model.closeViewer();
}

// The whole run; its status lands in `status`.
QCoro::Task<> run(pavlune::DocumentDownloaderModel& model, const Options& options, int& status) {
    try {
        if (options.saveAll) {
            co_await saveAll(model);
        } else {
            co_await view(model, options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "downloader_driver: %s\n", error.what());
        status = 1;
    }
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "downloader_driver: %s\n", error.what());
        return 2;
    }
    pavlune::NetworkTransport::Options transport;
    transport.extraCACertificates = QSslCertificate::fromPath(QString::fromStdString(options.ca.string()));
    if (transport.extraCACertificates.isEmpty()) {
        std::fprintf(stderr, "downloader_driver: no certificate in %s\n", options.ca.c_str());
        return 2;
    }
    pavlune::AuthTokens tokens;
    tokens.accessToken = testing_support::driverAccessToken();
    tokens.refreshToken = "driver-refresh";
    pavlune::APIClient api(options.service, std::make_shared<pavlune::NetworkTransport>(transport),
                           std::make_shared<pavlune::InMemoryTokenStore>(tokens), pavlune::DiagnosticLog::app());
    pavlune::DocumentLibrary library(api, pavlune::DocumentLibrary::defaultRoot(), pavlune::DiagnosticLog::app());
    pavlune::AppAnalytics analytics;
    analytics.setSink(std::make_shared<PrintingSink>());
    DriverAccount account(library);
    FirstButtonAlerts alerts;
    PrintingWorkspace workspace;
    FolderChooser files(QString::fromStdString(options.saveAll.value_or("")));
    pavlune::DocumentDownloaderModel model(account, analytics, alerts, workspace, files);

    int status = 0;
    QTimer::singleShot(0, [&] { run(model, options, status); });
    app.exec();
    // Its workers end and are reaped here, not left to whoever adopts them.
    pavlune::PdfWorkerQueue::shared().stop();
    return status != 0 ? status : (alerts.failures > 0 ? 1 : 0);
}
