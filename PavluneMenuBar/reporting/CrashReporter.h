#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune {

// Crash reports of this process. Once installed, a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or an exception that reaches std::terminate writes, while collection is on, one report
// of its own (owner-only) into the folder: the signal, the time, the version and a backtrace,
// nothing of the environment or of memory. Then the signal's default action ends the process.
//
// One reporter per process; the handler only uses async-signal-safe calls on what install()
// prepared.
class CrashReporter {
public:
    // $XDG_STATE_HOME/Pavlune/CrashReports (~/.local/state when unset).
    static std::filesystem::path defaultFolder();

    // Makes the folder (0700) and installs the handlers, collection off. False when the folder
    // cannot be used; nothing is installed then.
    static bool install(const std::filesystem::path& folder, const std::string& version);
    static bool isInstalled();

    static void setCollectionEnabled(bool enabled);
    static bool isCollectionEnabled();

    // The reports that wait to be sent, oldest first.
    static std::vector<std::filesystem::path> pendingReports();
    static void deletePendingReports();
};

}  // namespace pavlune
