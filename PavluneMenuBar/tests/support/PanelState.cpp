#include "PanelState.h"

#include "async/ResumeLater.h"

namespace pavlune {

struct PanelState::EulaWait {
    PanelState& state;
    bool await_ready() const noexcept { return static_cast<bool>(state.eulaAnswer); }
    void await_suspend(std::coroutine_handle<> coroutine) {
        state.pendingEula_.push_back([coroutine] { resumeLater(coroutine); });
    }
    void await_resume() const noexcept {}
};

namespace {

// The printer tool opens when the workspace opens things.
LinkOpener* recordingLinks(std::shared_ptr<RecordingWorkspace> workspace, QObject* parent) {
    return new LinkOpener(workspace,
                          [](Workspace& used, std::function<void()> failed) {
                              if (!static_cast<RecordingWorkspace&>(used).openSucceeds && failed) failed();
                          },
                          parent);
}

}  // namespace

PanelState::PanelState(const MarketProfile& market, QObject* parent)
    : ControlPanelSource(parent), savingsState_(std::make_shared<SavingsState>(market)), links_(recordingLinks(workspace, this)) {}

PanelState::PanelState(std::shared_ptr<SavingsState> savings, QObject* parent)
    : ControlPanelSource(parent), savingsState_(std::move(savings)), links_(recordingLinks(workspace, this)) {
    signedIn = savingsState_->isSignedIn();
}

void PanelState::openUrl(const QUrl& url) {
    opened.append(url);
    links_->open(url);
}

void PanelState::openPrinterSettings() {
    ++printerSettingsOpens;
    links_->openPrinterSettings();
}

void PanelState::publish() {
    savingsState_->setSignedIn(signedIn);
    emit changed();
}

void PanelState::setSignedIn(bool value) {
    signedIn = value;
    if (!value) {
        id.reset();
        email.reset();
    } else if (!id) {
        id = "account-1";
    }
    publish();
}

void PanelState::refreshPrinterState() { calls.emplace_back("refreshPrinterState"); }

QCoro::Task<> PanelState::refreshAccountDetails() {
    calls.emplace_back("refreshAccountDetails");
    co_return;
}

void PanelState::signOut() {
    ++signOuts;
    setSignedIn(false);
}

QCoro::Task<> PanelState::deleteAccount() {
    ++deletions;
    co_return;
}

QCoro::Task<EulaAgreement> PanelState::fetchEulaAgreement() {
    ++eulaFetches;
    co_await EulaWait{*this};
    co_return eulaAnswer();
}

void PanelState::answerEula(std::function<EulaAgreement()> answer) {
    eulaAnswer = std::move(answer);
    std::vector<std::function<void()>> waiting;
    waiting.swap(pendingEula_);
    for (const auto& resume : waiting) resume();
}

void PanelState::setAnalyticsConsent(AnalyticsConsent value) {
    consentsSet.push_back(value);
    consent = value;
    publish();
}

QCoro::Task<AlertResponse> PanelState::alert(AlertRequest request) {
    alerts.push_back(request);
    co_return alertAnswer ? alertAnswer(request) : AlertResponse{};
}

QCoro::Task<> PanelState::exportLogs() {
    ++logExports;
    co_return;
}

QCoro::Task<> PanelState::uninstall() {
    ++uninstalls;
    co_return;
}

}  // namespace pavlune
