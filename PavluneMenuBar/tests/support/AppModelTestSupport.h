#pragma once

// A model over fakes: transport, token store, daemon, analytics sink, alerts, workspace and
// notifications, with its files in a temporary folder of its own.

#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "APIClientTestSupport.h"
#include "DesktopNotifications.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "account/SignInWaitPrompt.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"
#include "api/AuthTokens.h"
#include "InMemoryTokenStore.h"
#include "app/AppDependencies.h"
#include "app/AppModel.h"
#include "printer/DaemonConnecting.h"
#include "savings/PageCountStore.h"
#include "settings/AppPreferences.h"
#include "settings/UserDefaults.h"

namespace menubartest {

class FakeDaemon final : public pavlune::DaemonConnecting {
public:
    QCoro::Task<std::vector<pavlune::ReceivedJob>> pendingJobs() override {
        ++listings;
        co_return jobs;
    }
    QCoro::Task<> copyDocument(std::string, std::filesystem::path) override { co_return; }
    QCoro::Task<> finishJob(std::string id) override {
        std::erase_if(jobs, [&id](const pavlune::ReceivedJob& job) { return job.id == id; });
        co_return;
    }
    void connect() override { ++connects; }
    QCoro::Task<pavlune::DaemonStatus> status() override {
        ++statusCalls;
        if (!statusAnswer) throw std::runtime_error("no daemon");
        co_return *statusAnswer;
    }
    QCoro::Task<std::map<std::string, std::string>> collectLogs() override { co_return {}; }

    // Handed out until finished; a copy leaves the document empty.
    std::vector<pavlune::ReceivedJob> jobs;
    int listings = 0;
    int connects = 0;
    int statusCalls = 0;
    std::optional<pavlune::DaemonStatus> statusAnswer;
};

class CountingNotifications final : public pavlune::DesktopNotifications {
public:
    QCoro::Task<bool> serverAvailable() override { co_return true; }
    void notify(const QString& title, const QString& body) override { posted.emplace_back(title, body); }
    std::vector<std::pair<QString, QString>> posted;
};

class FakeWaitPrompt final : public pavlune::SignInWaitPrompt {
public:
    void show(QWindow*, std::function<void()> onCancel) override {
        ++shown;
        cancel = std::move(onCancel);
    }
    void raise(QWindow*) override { ++raised; }
    void close() override {
        ++closed;
        cancel = nullptr;
    }
    void browserFailed(const QUrl& address) override { failedAddress = address; }
    int shown = 0;
    int raised = 0;
    int closed = 0;
    std::function<void()> cancel;
    QUrl failedAddress;
};

// Counts the emissions of one signal, for as long as the sender lives.
class SignalCount {
public:
    template <typename Sender, typename Signal>
    SignalCount(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, sender, [n = count_] { ++*n; });
    }
    int count() const { return *count_; }

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// A JWT with a subject, as the service gives.
inline pavlune::AuthTokens tokensFor(const std::string& subject, const std::string& email = "user@example.com") {
    pavlune::AuthTokens tokens;
    tokens.accessToken = testing_support::makeJWT(subject, 4102444800);
    tokens.refreshToken = "refresh-" + subject;
    tokens.email = email;
    return tokens;
}

struct ModelFixture {
    explicit ModelFixture(testing_support::AnswerTable answers = {}, bool withConsentStore = false)
        : transport(std::make_shared<testing_support::ScriptedTransport>(testing_support::answerFrom(std::move(answers)))) {
        ::setenv("XDG_CACHE_HOME", (dir.path() + "/cache").toLocal8Bit().constData(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit().constData(), 1);
        ::setenv("XDG_STATE_HOME", (dir.path() + "/state").toLocal8Bit().constData(), 1);
        analytics.setSink(sink);
        if (withConsentStore)
            analytics.enableConsent(std::make_shared<pavlune::AnalyticsConsentStore>(
                defaults, std::filesystem::path(dir.path().toStdString()) / "analytics.json"));
    }

    pavlune::AppDependencies dependencies() {
        pavlune::AppDependencies deps(pavlune::DesktopSeams{alerts, workspace, notifications});
        deps.defaults = defaults;
        deps.preferences = preferences;
        deps.tokenStore = tokens;
        deps.apiBaseURL = "https://service.test/";
        deps.transport = transport;
        deps.pageCountStore = pageCounts;
        deps.documentCacheRoot = std::filesystem::path(dir.path().toStdString()) / "documents";
        deps.makeDaemon = [this](std::function<void()> onJobsArrived) -> std::shared_ptr<pavlune::DaemonConnecting> {
            ++daemonsMade;
            jobsArrived = std::move(onJobsArrived);
            return daemon;
        };
        // Shared with the lookup, which may still run on the pool when the fixture goes.
        deps.printer = [queue = printerQueue] {
            std::lock_guard guard(queue->lock);
            return queue->state;
        };
        deps.updateManifestURL = "https://service.test/ServiceInformation/version.json";
        deps.analytics = &analytics;
        deps.askAnalyticsConsent = [this]() -> QCoro::Task<std::optional<bool>> {
            ++consentAsked;
            co_return consentAnswer;
        };
        return deps;
    }

    // The queue the model's lookups find from now on; they run on the pool.
    void setPrinter(pavlune::PrinterRegistration::QueueState state) {
        std::lock_guard guard(printerQueue->lock);
        printerQueue->state = std::move(state);
    }

    // `adjust` changes the dependencies before the model is built.
    pavlune::AppModel& make(const std::function<void(pavlune::AppDependencies&)>& adjust = {}) {
        pavlune::AppDependencies deps = dependencies();
        if (adjust) adjust(deps);
        pavlune::AppViews views;
        views.signInWait = waitPrompt;
        views.askAgreement = [this](bool asks) -> QCoro::Task<pavlune::AgreementAnswer> {
            agreementAsks.push_back(asks);
            co_return agreementAnswer;
        };
        model = std::make_unique<pavlune::AppModel>(std::move(deps), std::move(views));
        return *model;
    }

    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& call : sink->calls())
            if (call.kind == pavlune::RecordingAnalyticsSink::Call::Kind::event) names.push_back(call.name);
        return names;
    }
    int eventCount(const std::string& name) const {
        int n = 0;
        for (const auto& event : events()) n += event == name ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    std::shared_ptr<pavlune::UserDefaults> defaults =
        std::make_shared<pavlune::UserDefaults>(std::filesystem::path(dir.path().toStdString()) / "Pavlune.conf");
    std::shared_ptr<pavlune::AppPreferences> preferences = std::make_shared<pavlune::AppPreferences>(*defaults);
    std::shared_ptr<pavlune::InMemoryTokenStore> tokens = std::make_shared<pavlune::InMemoryTokenStore>();
    std::shared_ptr<testing_support::ScriptedTransport> transport;
    std::shared_ptr<pavlune::PageCountStore> pageCounts = std::make_shared<pavlune::PageCountStore>(
        std::filesystem::path(dir.path().toStdString()) / "document-page-counts.json");
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
    std::shared_ptr<pavlune::ScriptedAlertPresenter> alerts = std::make_shared<pavlune::ScriptedAlertPresenter>();
    std::shared_ptr<pavlune::RecordingWorkspace> workspace = std::make_shared<pavlune::RecordingWorkspace>();
    std::shared_ptr<CountingNotifications> notifications = std::make_shared<CountingNotifications>();
    std::shared_ptr<FakeWaitPrompt> waitPrompt = std::make_shared<FakeWaitPrompt>();
    pavlune::AppAnalytics analytics;
    std::shared_ptr<pavlune::RecordingAnalyticsSink> sink = std::make_shared<pavlune::RecordingAnalyticsSink>();
    struct PrinterQueue {
        std::mutex lock;
        pavlune::PrinterRegistration::QueueState state{false, "Pavlune Printer"};
    };
    std::shared_ptr<PrinterQueue> printerQueue = std::make_shared<PrinterQueue>();
    int daemonsMade = 0;
    std::function<void()> jobsArrived;
    int consentAsked = 0;
    std::optional<bool> consentAnswer = true;
    std::vector<bool> agreementAsks;
    pavlune::AgreementAnswer agreementAnswer{true, std::nullopt};
    std::unique_ptr<pavlune::AppModel> model;
};

}  // namespace menubartest
