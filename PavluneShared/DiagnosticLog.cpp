#include "DiagnosticLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Error.h"
#include "LogSanitizer.h"
#include "PathSafety.h"
#include "PavluneConstants.h"
#include "UniqueFd.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

// 2026-03-01T09:15:07.042Z
std::string timestamp() {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    auto fraction = static_cast<int>(millis % 1000);
    if (fraction < 0) {
        fraction += 1000;
        seconds -= 1;
    }
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

std::string typeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

void appendError(std::string& text, const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        text += "\n  error: " + own->typeName() + ": " + own->description() + " (domain=" + own->domain() +
                " errno=" + std::to_string(own->code()) + ")";
        if (const auto& underlying = own->underlying()) {
            text += "\n  underlying: " + underlying->domain() + " " + std::to_string(underlying->code()) + " " +
                    underlying->description();
        }
        return;
    }
    const char* what = error.what();
    text += "\n  error: " + typeName(error) + ": " + (what != nullptr ? what : "") + " (domain=std errno=0)";
}

// Cuts to the first `limit` user-perceived characters and marks the cut.
std::string truncateToCharacters(const std::string& text, std::size_t limit) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // Every character takes at least one UTF-16 unit, so a short text needs no counting.
    if (static_cast<std::size_t>(unicode.length()) <= limit) return text;

    int32_t cut = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && characters) {
        characters->setText(unicode);
        for (std::size_t i = 0; i < limit; ++i) {
            cut = characters->next();
            if (cut == icu::BreakIterator::DONE) return text;
        }
    } else {
        // Without grapheme data, code points are the next best unit; the text is already redacted.
        cut = unicode.moveIndex32(0, static_cast<int32_t>(limit));
    }
    if (cut >= unicode.length()) return text;

    icu::UnicodeString head(unicode, 0, cut);
    head.append(icu::UnicodeString(u"\u2026(truncated)"));
    std::string result;
    head.toUTF8String(result);
    return result;
}

fs::path appLogDirectory() {
    if (const char* test = std::getenv("PAVLUNE_TEST_LOGS"); test != nullptr && std::string_view(test) == "1") {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        return temp / "pavlune-test-logs";
    }
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else {
        state = fs::path(LogSanitizer::homeDirectory()) / ".local" / "state";
    }
    return state / "Pavlune" / "Logs";
}

}  // namespace

bool DiagnosticLog::isLogFileName(std::string_view name) {
    if (name.ends_with(".log")) return true;
    // "<anything>.log.<digits>"
    std::size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9') {
        ++digits;
    }
    return digits > 0 && name.substr(0, name.size() - digits).ends_with(".log.");
}

namespace {

void rotate(const std::string& path) {
    // Every step ignores its failure: the append then goes to whatever file is current.
    ::unlink((path + "." + std::to_string(DiagnosticLog::generations)).c_str());
    for (int generation = DiagnosticLog::generations - 1; generation >= 1; --generation) {
        ::rename((path + "." + std::to_string(generation)).c_str(),
                 (path + "." + std::to_string(generation + 1)).c_str());
    }
    ::rename(path.c_str(), (path + ".1").c_str());
}

// Opens the log file for appending, creating it with mode 0600. A symbolic link or anything but a
// plain file in its place is refused: the setup tool writes as root into a folder another account
// owns. O_NONBLOCK keeps a planted FIFO from blocking the open; it changes nothing for plain files.
UniqueFd openForAppend(const std::string& path) {
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::open(path.c_str(), flags));
    bool created = false;
    if (!fd && errno == ENOENT) {
        fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
        if (fd) {
            created = true;
        } else if (errno == EEXIST) {
            fd.reset(::open(path.c_str(), flags));
        }
    }
    if (!fd) return {};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {};
    // A second hard link could be a file elsewhere that the writer must not touch.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
        errno = EINVAL;
        return {};
    }
    if (created) ::fchmod(fd.get(), 0600);  // the umask may have taken bits away
    return fd;
}

// 0, or the errno of the failed write.
int writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

DiagnosticLog::DiagnosticLog(fs::path directory) : directory_(std::move(directory)) {}

DiagnosticLog& DiagnosticLog::app() {
    // Never destroyed, so threads still logging while the program exits find it intact.
    static DiagnosticLog* const instance = new DiagnosticLog(appLogDirectory());
    return *instance;
}

DiagnosticLog& DiagnosticLog::daemon() {
    static DiagnosticLog* const instance = new DiagnosticLog(PavluneConstants::daemonLogDirectory());
    return *instance;
}

std::string DiagnosticLog::composeEntry(std::string_view message, const std::exception* error) {
    std::string text = timestamp();
    text += " [";
    text += std::to_string(::getpid());
    text += "] ";
    text += message;
    if (error != nullptr) appendError(text, *error);
    return truncateToCharacters(LogSanitizer::sanitize(text), maxEntryCharacters);
}

void DiagnosticLog::write(std::string_view fileName, std::string_view message, const std::exception* error) noexcept {
    try {
        // Only a plain name: the entry must not land outside the log folder.
        if (!isSafePathComponent(fileName)) return;
        {
            const std::lock_guard guard(lock_);
            if (forward_) {
                std::string text(message);
                if (error != nullptr) appendError(text, *error);
                forward_(fileName, std::move(text));
                return;
            }
        }
        std::string entry = composeEntry(message, error);
        entry += '\n';
        const std::lock_guard guard(lock_);
        const int failure = append(fileName, entry);
        if (failure != 0 && !reportingProgram_.empty() && !failureReported_) {
            failureReported_ = true;
            char reason[256];
            const std::string line = reportingProgram_ + ": cannot write the log " + (directory_ / fileName).string() +
                                     ": " + strerror_r(failure, reason, sizeof reason) + "\n";
            // Standard error may be gone too; nothing more can be done then.
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        }
    } catch (...) {
        // Logging never fails its caller; the entry is lost.
    }
}

void DiagnosticLog::forwardTo(std::function<void(std::string_view, std::string)> forward) {
    const std::lock_guard guard(lock_);
    forward_ = std::move(forward);
}

void DiagnosticLog::reportWriteFailures(std::string programName) {
    const std::lock_guard guard(lock_);
    reportingProgram_ = std::move(programName);
}

int DiagnosticLog::append(std::string_view fileName, const std::string& entry) {
    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) return ec.value();

    const std::string path = (directory_ / fileName).string();
    std::uintmax_t size = 0;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        size = static_cast<std::uintmax_t>(status.st_size);
    }
    if (size + entry.size() > maxFileBytes) rotate(path);

    const UniqueFd fd = openForAppend(path);
    if (!fd) return errno != 0 ? errno : EINVAL;
    return writeAll(fd.get(), entry);
}

std::vector<fs::path> DiagnosticLog::logFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isLogFileName(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> files;
    files.reserve(names.size());
    for (const std::string& name : names) files.push_back(directory_ / name);
    return files;
}

}  // namespace pavlune
