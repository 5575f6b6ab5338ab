// The setup guide, its window at 980 × 700 on each step. Fixture keys (all optional):
//   signedIn            bool   default false
//   termsAccepted       bool   default false   (the current agreement recorded)
//   hasAnyEulaAgreement bool   default false   (an older agreement recorded; implied by termsAccepted)

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "DesktopNotifications.h"
#include "PavluneConstants.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "analytics/AppAnalytics.h"
#include "api/AuthTokens.h"
#include "api/HTTPTransport.h"
#include "InMemoryTokenStore.h"
#include "app/AppDependencies.h"
#include "app/AppModel.h"
#include "savings/PageCountStore.h"
#include "settings/AppPreferences.h"
#include "settings/UserDefaults.h"
#include "ui/guide/SetupGuideView.h"
#include "ui/guide/SetupGuideWindow.h"
#include "ui/shot/ShotView.h"

namespace pavlune::shot {
namespace {

// Nothing leaves the tool: every request fails at once.
class OfflineTransport final : public HTTPTransport {
public:
    QCoro::Task<HTTPResponse> data(HTTPRequest, CancellationToken) override {
        throw std::runtime_error("offline");
        co_return HTTPResponse{};
    }
    QCoro::Task<HTTPResponse> upload(HTTPRequest, std::filesystem::path, CancellationToken) override {
        throw std::runtime_error("offline");
        co_return HTTPResponse{};
    }
};

class SilentNotifications final : public DesktopNotifications {
public:
    QCoro::Task<bool> serverAvailable() override { co_return false; }
    void notify(const QString&, const QString&) override {}
};

struct GuideState {
    QTemporaryDir dir;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    AppAnalytics analytics;
    std::unique_ptr<AppModel> model;
};

std::shared_ptr<GuideState> guideState(const ShotContext& context) {
    const Json& fixture = context.fixture;
    auto state = std::make_shared<GuideState>();
    state->workspace = context.workspace;
    state->alerts = context.alerts;
    const std::string root = state->dir.path().toStdString();
    // The model's files stay in the shot's own folder.
    AppDependencies deps(DesktopSeams{state->alerts, state->workspace, std::make_shared<SilentNotifications>()});
    deps.defaults = std::make_shared<UserDefaults>(std::filesystem::path(root) / "Pavlune.conf");
    deps.preferences = std::make_shared<AppPreferences>(*deps.defaults);
    auto tokens = std::make_shared<InMemoryTokenStore>();
    if (json::optionalBool(fixture, "signedIn").value_or(false)) {
        AuthTokens signedIn;
        signedIn.accessToken = "shot";
        signedIn.refreshToken = "shot";
        signedIn.email = "user@example.com";
        tokens->save(signedIn);
    }
    deps.tokenStore = tokens;
    deps.apiBaseURL = "https://service.invalid/";
    deps.transport = std::make_shared<OfflineTransport>();
    deps.pageCountStore = std::make_shared<PageCountStore>(std::filesystem::path(root) / "page-counts.json");
    deps.documentCacheRoot = std::filesystem::path(root) / "Documents";
    deps.makeDaemon = [](std::function<void()>) -> std::shared_ptr<DaemonConnecting> { return nullptr; };
    deps.printer = [] { return PrinterRegistration::QueueState{false, {}}; };
    deps.analytics = &state->analytics;
    if (json::optionalBool(fixture, "termsAccepted").value_or(false))
        deps.preferences->setPendingEulaVersion(PavluneConstants::eulaVersion);
    else if (json::optionalBool(fixture, "hasAnyEulaAgreement").value_or(false))
        deps.preferences->setPendingEulaVersion(0.0);
    state->model = std::make_unique<AppModel>(std::move(deps));
    return state;
}

ShotView guideView(const char* name, SetupGuideStep step, bool troubleshooting = false) {
    return {name, QSize(980, 700), [step, troubleshooting](ShotContext& context) -> QWidget* {
                auto state = guideState(context);
                context.keep.push_back(state);
                auto* window = new SetupGuideWindow(*state->model, [] {}, nullptr, step);
                window->view().setSampleFolder(std::filesystem::path(state->dir.path().toStdString()) / "sample");
                if (troubleshooting) window->view().setTroubleshooting(true);
                return window;
            }};
}

const ShotRegistrar guideViews({
    guideView("guide-mobile-app", SetupGuideStep::mobileApp),
    guideView("guide-app-setup", SetupGuideStep::mobileGuide),
    guideView("guide-sign-in", SetupGuideStep::macSignIn),
    guideView("guide-sample", SetupGuideStep::firstPrint),
    guideView("guide-print-check", SetupGuideStep::printResult),
    guideView("guide-print-trouble", SetupGuideStep::printResult, true),
    guideView("guide-download", SetupGuideStep::documentDownload),
    guideView("guide-terms", SetupGuideStep::agreement),
});

}  // namespace
}  // namespace pavlune::shot
