#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

#include "async/CancellationToken.h"

namespace pavlune {

class AlertPresenter;
class DiagnosticLog;
class PrivilegedRunner;

// Removes the product at the user's request: asks, runs the installed uninstall script as root,
// and after a success erases the user's own data and ends the program.
class Uninstaller {
public:
    struct Seams {
        AlertPresenter& alerts;
        const PrivilegedRunner& runner;
        DiagnosticLog& appLog;
        // Clears the stored sign-in tokens; ends once the keyring has them gone.
        std::function<QCoro::Task<>()> clearTokens;
        // Ends the process at once, writing nothing more (anything written would recreate the
        // folders just removed).
        std::function<void(int)> exitProcess;
        // The script, and the account it and its folders must belong to (root; a test's own uid).
        std::filesystem::path script = installedScript();
        uid_t scriptOwner = 0;
        // The program's quit: a password prompt still open ends (the login item goes back), a
        // run already going as root is awaited; no alert is shown from then on.
        CancellationToken quit = {};
        // How long the tokens' erase may take (the keyring may wait on an unlock prompt nobody
        // answers); then `dismissTokenPrompt` runs, a line goes to the log, and the program
        // ends without them erased.
        std::chrono::milliseconds tokenEraseBound = std::chrono::minutes(1);
        std::function<void()> dismissTokenPrompt = {};
    };

    // Returns when the user declined, the script is missing or untrusted, or the run was cancelled
    // or failed; after a success the process ends through `exitProcess(0)`.
    static QCoro::Task<> run(Seams seams);

    // <prefix>/libexec/pavlune/uninstall.sh of this installation.
    static std::filesystem::path installedScript();

    // Whether the script is a plain file and it and every folder above it belong to root or
    // `owner` and are neither group- nor world-writable; else why not.
    static bool isTrustedScript(const std::filesystem::path& script, uid_t owner, std::string* why = nullptr);

    // The user's own data of the program: "Pavlune" in the XDG cache, state, data and config
    // folders and the autostart entry. Links are removed, never followed. Never throws.
    static void removeUserData();
};

}  // namespace pavlune
