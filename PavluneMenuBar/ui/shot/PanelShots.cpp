// The control panel at 820 × 600 on each section. Fixture keys (all optional), beside the savings
// keys of SavingsShots.cpp (signedIn, market, documents…):
//   printerName         text                                   default the printer's name in the language
//   printerInstalled    bool                                   default true
//   printServiceAnswered bool: whether the scheduler answered  default true
//   failedLink          "page", "mail" or "printerSettings": one opened that failed  default none
//   daemonStatus        null or {"listening": bool, "port": n} default {"listening": true, "port": 9563}
//   daemonAnswered      bool: whether the daemon's status call went through  default true
//   updateRequired      bool                                   default false
//   availableUpdate     version text or null                   default null
//   testPrintSucceeded  bool                                   default true
//   accountEmail        text or null                           default "user@example.com"
//   storage             "idle", "loading", "userNotFound", {"failed": text} or {"usedBytes": n}
//                                                              default {"usedBytes": 1572864}
//   analyticsConsent    "undecided", "granted" or "denied"     default "undecided"
//   eulaAgreement       null, {"version": x, "agreedAt": ms} or "error", answered at once
//                                                              default {"version": 1, "agreedAt": 1700000000000}

#include <optional>
#include <stdexcept>

#include "AppLanguage.h"
#include "PanelState.h"
#include "PavluneConstants.h"
#include "tools/SupportMail.h"
#include "ui/panel/ControlPanelWindow.h"
#include "ui/shot/SavingsFixture.h"
#include "ui/shot/ShotView.h"

namespace pavlune::shot {
namespace {

StorageState storageOf(const Json& root) {
    if (!root.contains("storage")) return load_state::Loaded<StorageDisplayState>{{1572864, 0}};
    const Json& value = root["storage"];
    if (value.is_string()) {
        const std::string kind = value.get<std::string>();
        if (kind == "idle") return load_state::Idle{};
        if (kind == "loading") return load_state::Loading{};
        if (kind == "userNotFound") return load_state::UserNotFound{};
        throw std::runtime_error("storage: unknown state " + kind);
    }
    if (value.is_object() && value.contains("failed")) return load_state::Failed{json::requireString(value, "failed")};
    if (value.is_object() && value.contains("usedBytes"))
        return load_state::Loaded<StorageDisplayState>{{json::requireInteger<std::int64_t>(value, "usedBytes"), 0}};
    throw std::runtime_error("storage: not a state");
}

std::function<EulaAgreement()> eulaOf(const Json& root) {
    if (!root.contains("eulaAgreement")) return [] { return EulaAgreement{1.0, 1700000000000}; };
    const Json& value = root["eulaAgreement"];
    if (value.is_null()) return [] { return EulaAgreement{}; };
    if (value.is_string() && value.get<std::string>() == "error")
        return []() -> EulaAgreement { throw std::runtime_error("the service did not answer"); };
    if (!value.is_object()) throw std::runtime_error("eulaAgreement: null, an object or \"error\"");
    const EulaAgreement agreement{json::optionalNumber(value, "version"), json::optionalInteger<std::int64_t>(value, "agreedAt")};
    return [agreement] { return agreement; };
}

std::shared_ptr<PanelState> panelState(const Json& root) {
    auto state = std::make_shared<PanelState>(savingsState(root));
    state->name = json::optionalString(root, "printerName").value_or(std::string(AppLanguage::current().printerDisplayName()));
    state->installed = json::optionalBool(root, "printerInstalled").value_or(true);
    state->printServiceAnswered = json::optionalBool(root, "printServiceAnswered").value_or(true);
    state->daemon = DaemonStatus{"1.0.0", true, 9563, std::nullopt};
    if (root.contains("daemonStatus")) {
        const Json& value = root["daemonStatus"];
        if (value.is_null()) state->daemon.reset();
        else state->daemon = DaemonStatus{"1.0.0", json::requireBool(value, "listening"),
                                          json::requireInteger<std::uint16_t>(value, "port"), std::nullopt};
    }
    state->daemonAnswered = json::optionalBool(root, "daemonAnswered").value_or(true);
    state->updateRequired = json::optionalBool(root, "updateRequired").value_or(false);
    if (root.contains("availableUpdate") && !root["availableUpdate"].is_null())
        state->update = AvailableUpdate{json::requireString(root, "availableUpdate"), QUrl("https://www.brelwick.example/")};
    state->testPrinted = json::optionalBool(root, "testPrintSucceeded").value_or(true);
    if (root.contains("accountEmail"))
        state->email = root["accountEmail"].is_null() ? std::nullopt : std::optional(json::requireString(root, "accountEmail"));
    if (!state->signedIn) {
        state->email.reset();
        state->id.reset();
    }
    state->storageState = storageOf(root);
    const std::string consent = json::optionalString(root, "analyticsConsent").value_or("undecided");
    if (consent == "undecided") state->consent = AnalyticsConsent::undecided;
    else if (consent == "granted") state->consent = AnalyticsConsent::granted;
    else if (consent == "denied") state->consent = AnalyticsConsent::denied;
    else throw std::runtime_error("analyticsConsent: undecided, granted or denied");
    state->eulaAnswer = eulaOf(root);
    if (const auto link = json::optionalString(root, "failedLink")) {
        state->workspace->openSucceeds = false;
        if (*link == "page") state->openUrl(QUrl(QString::fromStdString(PavluneConstants::appStoreURL())));
        else if (*link == "mail") state->openUrl(supportMailURL());
        else if (*link == "printerSettings") state->openPrinterSettings();
        else throw std::runtime_error("failedLink: page, mail or printerSettings");
    }
    return state;
}

ShotView panelView(const char* name, SettingsSection section) {
    return {name, QSize(ControlPanelWindow::defaultWidth, ControlPanelWindow::defaultHeight),
            [section](ShotContext& context) -> QWidget* {
                auto state = panelState(context.fixture);
                context.keep.push_back(state);
                return new ControlPanelWindow(*state, section);
            }};
}

const ShotRegistrar panelViews({
    panelView("panel-home", SettingsSection::home),
    panelView("panel-savings", SettingsSection::savings),
    panelView("panel-account", SettingsSection::account),
    panelView("panel-links", SettingsSection::links),
    panelView("panel-guide", SettingsSection::guide),
    panelView("panel-info", SettingsSection::info),
});

}  // namespace
}  // namespace pavlune::shot
