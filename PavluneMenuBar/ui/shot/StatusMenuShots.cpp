// The status menu as the tray opens it. Fixture keys (all optional):
//   printerName       text            default the Japanese printer name
//   printerInstalled  bool            default true
//   signedIn          bool            default true
//   accountEmail      text or null    default "user@example.com"
//   updateRequired    bool            default false
//   availableUpdate   version or null default null
//   activity          text or null    default null (the print pipeline's progress line)

#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include "PavluneConstants.h"
#include "app/StatusMenu.h"
#include "ui/shot/ShotView.h"
#include "ui/tray/StatusMenuWidget.h"

namespace pavlune::shot {
namespace {

std::optional<std::string> optionalText(const Json& root, std::string_view key, std::optional<std::string> fallback) {
    const std::string name(key);
    if (!root.contains(name)) return fallback;
    if (root[name].is_null()) return std::nullopt;
    return json::requireString(root, key);
}

StatusMenuState menuState(const Json& root) {
    StatusMenuState state;
    state.printerName = json::optionalString(root, "printerName").value_or(std::string(PavluneConstants::printerDisplayNameJapanese));
    state.printerInstalled = json::optionalBool(root, "printerInstalled").value_or(true);
    state.isSignedIn = json::optionalBool(root, "signedIn").value_or(true);
    state.accountEmail = optionalText(root, "accountEmail", "user@example.com");
    state.isUpdateRequired = json::optionalBool(root, "updateRequired").value_or(false);
    state.availableUpdateVersion = optionalText(root, "availableUpdate", std::nullopt);
    state.activity = optionalText(root, "activity", std::nullopt);
    return state;
}

const ShotRegistrar statusMenuViews({
    {"status-menu", QSize(0, 0), [](ShotContext& context) -> QWidget* {
         auto* frame = new QWidget;
         // The menu drawn inside a frame, as it is not a popup here.
         auto* menu = new QMenu(frame);
         menu->setWindowFlags(Qt::Widget);
         fillStatusMenu(*menu, buildStatusMenu(menuState(context.fixture)), [](StatusMenuAction) {});
         auto* layout = new QVBoxLayout(frame);
         layout->setContentsMargins(8, 8, 8, 8);
         layout->addWidget(menu);
         menu->setFixedSize(menu->sizeHint());
         frame->setFixedSize(frame->sizeHint());
         return frame;
     }},
});

}  // namespace
}  // namespace pavlune::shot
