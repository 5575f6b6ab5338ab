#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// Per-program log files with rotation and redaction. One instance stands for one log folder;
// `write` never fails its caller (every file-system error drops the entry).
class DiagnosticLog {
public:
    static constexpr std::uintmax_t maxFileBytes = 512000;
    static constexpr int generations = 3;
    static constexpr std::size_t maxEntryCharacters = 65536;

    explicit DiagnosticLog(std::filesystem::path directory);
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // The application's folder: $XDG_STATE_HOME/Pavlune/Logs (~/.local/state when unset); under
    // unit tests (PAVLUNE_TEST_LOGS=1) "pavlune-test-logs" in the temporary folder instead.
    static DiagnosticLog& app();
    // The daemon's and the setup tool's folder: /var/log/pavlune.
    static DiagnosticLog& daemon();

    const std::filesystem::path& logDirectory() const noexcept { return directory_; }

    // Appends one entry to the named file (a plain name such as "api.log"). When `error` is a
    // pavlune::Error its type, description, domain, code and underlying error are written;
    // any other exception is written with its type name and what().
    void write(std::string_view fileName, std::string_view message, const std::exception* error = nullptr) noexcept;

    // From now on, the first entry that cannot be written (folder or file not writable, disk
    // full) is reported once on standard error as "<program>: cannot write the log <path>: <reason>".
    // For a daemon, whose log is otherwise its only voice; silent by default.
    void reportWriteFailures(std::string programName);

    // From now on each entry (its message with the error's text, not yet stamped) goes to
    // `forward` instead of a file: for a process that may not open the folder, whose parent
    // writes the entries (the PDF worker).
    void forwardTo(std::function<void(std::string_view fileName, std::string entry)> forward);

    // Whether `name` is a log file's or a generation's ("<name>.log", "<name>.log.<digits>").
    static bool isLogFileName(std::string_view name);

    // The log files and their generations in the folder, sorted by name.
    std::vector<std::filesystem::path> logFiles() const;

    // The text of one entry as it would be written, without the trailing line feed; exposed for tests.
    static std::string composeEntry(std::string_view message, const std::exception* error);

private:
    // 0, or the errno of the step that lost the entry.
    int append(std::string_view fileName, const std::string& entry);

    std::filesystem::path directory_;
    std::mutex lock_;
    // Guarded by lock_.
    std::string reportingProgram_;
    bool failureReported_ = false;
    std::function<void(std::string_view, std::string)> forward_;
};

}  // namespace pavlune
