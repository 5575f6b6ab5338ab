#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "app/StatusMenu.h"

class QMenu;

namespace pavlune {

// An item's title as an action text: shown literally, "&" no mnemonic and a tab no shortcut
// column (the printer's name and the activity come from outside).
QString statusMenuActionText(const std::string& title);

// Empties `menu` and fills it with `items`; a chosen item runs `perform` with its action.
void fillStatusMenu(QMenu& menu, const std::vector<StatusMenuItem>& items, std::function<void(StatusMenuAction)> perform);

}  // namespace pavlune
