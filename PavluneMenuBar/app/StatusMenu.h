#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pavlune {

class AppModel;

// What the status menu shows, read from the model at the moment the menu is built.
struct StatusMenuState {
    std::string printerName;
    std::optional<std::string> activity;
    bool isUpdateRequired = false;
    bool printerInstalled = false;
    bool isSignedIn = false;
    bool isKeyringWaiting = false;
    std::optional<std::string> accountEmail;
    std::optional<std::string> availableUpdateVersion;

    static StatusMenuState of(const AppModel& model);
};

enum class StatusMenuAction { none, downloadUpdate, openSettings, openDownloader, openGuide, testPrint, signIn, exportLogs, quit };

struct StatusMenuItem {
    bool separator = false;
    std::string title;  // plain text: the printer's name and the activity come from outside
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = false;
    std::string shortcut;  // a key sequence in portable text form ("Ctrl+Q"), or empty

    bool operator==(const StatusMenuItem&) const = default;
};

// The status menu's items, in order. Items without an action are disabled.
std::vector<StatusMenuItem> buildStatusMenu(const StatusMenuState& state);

// The text of the status line alone (the second item).
std::string statusMenuStatusText(const StatusMenuState& state);

}  // namespace pavlune
