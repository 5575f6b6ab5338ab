/*
 * Writes one text report when the process crashes and lists the reports that lie in the folder.
 * install() opens the folder and fills the globals below, then points the fatal signals and
 * std::terminate at two handlers that meet in writeReport(). A handler gets no context of its own,
 * so what it needs must be in those globals before it is registered. Collection is a separate
 * switch that writeReport() reads at the moment of the crash.
 */
#include "reporting/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "LogSanitizer.h"

namespace pavlune {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t maxVersion = 64;
constexpr int maxFrames = 64;

// Prepared by install(), read by the handler.
std::atomic<bool> installed{false};
std::atomic<bool> collecting{false};
std::atomic<bool> reporting{false};  // the first crash reports; a crash inside the handler does not
// Stays open after install(), so the handler needs no folder path; at -1 writeReport() returns
// without a report.
int folderFd = -1;
char version[maxVersion + 1] = {};
std::filesystem::path folderPath;
// A stack of its own, so that a stack overflow can still be reported.
alignas(16) char alternateStack[64 * 1024];

// Async-signal-safe writing of texts and numbers.
void put(int fd, const char* text) {
    std::size_t size = std::strlen(text);
    // A write may take only part of the text, so the loop goes on from the first unwritten byte.
    // Any error but EINTR drops the rest.
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Decimal digits of a number into buffer (at least 21 bytes); returns the text.
const char* digits(unsigned long long value, char* buffer) {
    // Filled from the end: 407 puts 7, 4 and 0 in between at offsets 19 to 17 and returns buffer +
    // 17. The largest 64-bit value has 20 digits, which leaves one byte for the terminator.
    char* end = buffer + 20;
    *end = '\0';
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

void writeReport(int signalNumber, const char* cause) {
    // Collection is tested first, so a call while it is off does not use up the one report.
    if (!collecting.load() || reporting.exchange(true) || folderFd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char number[21];
    // Gives names like crash-1700000000-4321.txt; the longest possible takes 52 bytes with its
    // terminator.
    char name[96] = "crash-";
    std::strcat(name, digits(static_cast<unsigned long long>(now.tv_sec), number));
    std::strcat(name, "-");
    std::strcat(name, digits(static_cast<unsigned long long>(::getpid()), number));
    std::strcat(name, ".txt");
    // Relative to the open folder, so the report lands in the one install() checked even if its
    // path was renamed since. O_EXCL fails on an existing name instead of overwriting it.
    const int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    put(fd, "signal: ");
    put(fd, digits(static_cast<unsigned long long>(signalNumber), number));
    put(fd, "\ncause: ");
    put(fd, cause);
    put(fd, "\ntime: ");
    put(fd, digits(static_cast<unsigned long long>(now.tv_sec), number));
    put(fd, "\nversion: ");
    put(fd, version);
    put(fd, "\nbacktrace:\n");
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
}

const char* signalCause(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void onFatalSignal(int signalNumber) {
    writeReport(signalNumber, signalCause(signalNumber));
    // SA_RESETHAND put the default action back: raising again ends the process as the signal would.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// SIGABRT gets its default action back before abort(), which would otherwise enter
// onFatalSignal().
[[noreturn]] void onTerminate() {
    writeReport(SIGABRT, "uncaught exception");
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

std::filesystem::path stateHome() {
    // An empty or relative value counts as unset.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    return std::filesystem::path(LogSanitizer::homeDirectory()) / ".local" / "state";
}

}  // namespace

std::filesystem::path CrashReporter::defaultFolder() { return stateHome() / "Pavlune" / "CrashReports"; }

bool CrashReporter::install(const std::filesystem::path& folder, const std::string& appVersion) {
    // A repeated call keeps the first folder and version, whatever it is given.
    if (installed.load()) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    // Asks the descriptor, not the path, so the folder checked is the one used later.
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    ::fchmod(fd, 0700);
    folderFd = fd;
    folderPath = folder;
    // A version of 70 bytes keeps its first 64.
    const std::size_t size = std::min(appVersion.size(), maxVersion);
    std::memcpy(version, appVersion.data(), size);
    version[size] = '\0';
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // SA_NODEFER leaves the signal unblocked inside its handler, so the raise() there acts at
    // once.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : fatalSignals) ::sigaction(signalNumber, &action, nullptr);
    std::set_terminate(onTerminate);
    // Set last: pendingReports() takes it as proof that folderPath is filled.
    installed.store(true);
    return true;
}

bool CrashReporter::isInstalled() { return installed.load(); }

void CrashReporter::setCollectionEnabled(bool enabled) { collecting.store(enabled); }

bool CrashReporter::isCollectionEnabled() { return collecting.load(); }

std::vector<std::filesystem::path> CrashReporter::pendingReports() {
    std::vector<std::filesystem::path> reports;
    if (!installed.load()) return reports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folderPath, error)) {
        const std::string name = entry.path().filename().string();
        // is_regular_file() follows links, hence the separate symlink test.
        if (name.rfind("crash-", 0) == 0 && entry.is_regular_file(error) && !entry.is_symlink(error)) {
            reports.push_back(entry.path());
        }
    }
    // Names begin with the time in seconds, so text order is time order while the digit counts
    // match.
    std::sort(reports.begin(), reports.end());
    return reports;
}

void CrashReporter::deletePendingReports() {
    for (const auto& report : pendingReports()) {
        // A report that cannot be removed is passed over and is listed again next time.
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
    }
}

}  // namespace pavlune
