#include "print/PrintJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "UniqueFd.h"
#include "settings/ApplicationFolders.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

constexpr const char* journalLog = "bridge.log";
constexpr const char* fileName = "print-journal.json";
constexpr std::size_t maxJournalBytes = 4 * 1024 * 1024;

// The text of `path`, or none when there is no such file. Throws SystemError when it exists but
// cannot be read (no descriptor left, say): the journal must then not pass for empty.
std::optional<std::string> readIfPresent(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        throw SystemError(errno, "open " + path.string());
    }
    try {
        return readAll(fd.get(), maxJournalBytes, "print journal");
    } catch (const SystemError& error) {
        // Far larger than any journal: damaged, and read as empty like any damaged one.
        if (error.errnoValue() == EFBIG) return std::string();
        throw;
    }
}

struct Files {
    std::optional<std::string> current;
    std::optional<std::string> legacy;
    std::exception_ptr error;
};

struct Contents {
    std::set<std::string> ids;
    std::map<std::string, int> buildStarts;
};

// What a journal's text holds. Throws on a text that is not a journal.
Contents parse(const std::string& text) {
    Contents contents;
    const Json journal = json::parse(text, json::TopLevel::object);
    for (const Json& id : journal.at("finishedJobIDs")) contents.ids.insert(id.get<std::string>());
    if (const auto starts = journal.find("buildStarts"); starts != journal.end()) {
        for (const auto& [id, count] : starts->items())
            contents.buildStarts[id] = json::toInteger<int>(count, "build starts");
    }
    return contents;
}

// Runs `work` on the pool; the future gives its failure back. A plain function, not a coroutine:
// g++ 12 destroys twice a temporary handed to a coroutine in co_await.
template <class Work>
QFuture<std::exception_ptr> onPool(Work work) {
    return QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
}

// One write, after the one before it has ended (whatever its outcome).
QCoro::Task<> writeAfter(SharedTask<void> previous, fs::path file, std::string text) {
    if (previous.isValid()) {
        try {
            co_await previous.wait();
        } catch (const std::exception&) {
            // Logged by whoever asked for it.
        }
    }
    QFuture<std::exception_ptr> writing = onPool([file = std::move(file), text = std::move(text)] {
        // Nothing to remember: no journal reads the same, and jobs that all end well leave no file.
        if (text.empty()) {
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw SystemError(errno, "remove " + file.string());
            return;
        }
        fs::create_directories(file.parent_path());
        writeFileAtomically(file, text, 0600);
    });
    if (const std::exception_ptr error = co_await writing) std::rethrow_exception(error);
}

}  // namespace

PrintJournal::PrintJournal(fs::path file, fs::path legacyFile, DiagnosticLog& log)
    : file_(std::move(file)), legacyFile_(std::move(legacyFile)), log_(log) {}

fs::path PrintJournal::defaultFile() { return ApplicationFolders::state() / fileName; }

QCoro::Task<> PrintJournal::load() {
    if (loaded_) co_return;
    QFuture<Files> reading = QtConcurrent::run([file = file_, legacy = legacyFile_] {
        Files files;
        try {
            files.current = readIfPresent(file);
            files.legacy = readIfPresent(legacy);
        } catch (...) {
            files.error = std::current_exception();
        }
        return files;
    });
    Files files = co_await reading;
    // Not loaded: the caller stops, and the next call tries again.
    if (files.error) std::rethrow_exception(files.error);
    loaded_ = true;

    for (const std::optional<std::string>* text : {&files.current, &files.legacy}) {
        if (!*text) continue;
        try {
            Contents contents = parse(**text);
            ids_.merge(contents.ids);
            buildStarts_.merge(contents.buildStarts);
        } catch (const std::exception& error) {
            // A damaged journal reads as empty: its jobs are then done again.
            log_.write(journalLog, "Cannot read the print journal", &error);
        }
    }
    if (!files.legacy) co_return;
    // Moved once: the old file goes only after the new one holds its ids.
    if (!co_await save()) co_return;
    QFuture<std::exception_ptr> removing = onPool([legacy = legacyFile_] {
        if (::unlink(legacy.c_str()) != 0 && errno != ENOENT) throw SystemError(errno, "remove " + legacy.string());
    });
    if (const std::exception_ptr error = co_await removing) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            log_.write(journalLog, "Cannot remove the print journal's earlier copy", &failure);
        }
    }
}

QCoro::Task<> PrintJournal::remember(const std::string& jobID) {
    if (ids_.insert(jobID).second) co_await save();
}

QCoro::Task<> PrintJournal::forget(const std::string& jobID) {
    missedOnce_.erase(jobID);
    if (ids_.erase(jobID) != 0) co_await save();
}

QCoro::Task<> PrintJournal::listed(const std::set<std::string>& listedIDs) {
    std::set<std::string> missed;
    bool forgotten = false;
    for (auto it = ids_.begin(); it != ids_.end();) {
        if (listedIDs.count(*it) != 0) {
            ++it;
        } else if (missedOnce_.count(*it) != 0) {
            it = ids_.erase(it);  // finished or purged at the source
            forgotten = true;
        } else {
            missed.insert(*it++);
        }
    }
    missedOnce_ = std::move(missed);
    for (auto it = buildStarts_.begin(); it != buildStarts_.end();) {
        if (listedIDs.count(it->first) == 0) {
            it = buildStarts_.erase(it);
            forgotten = true;
        } else {
            ++it;
        }
    }
    if (forgotten) co_await save();
}

int PrintJournal::buildStarts(const std::string& jobID) const {
    const auto found = buildStarts_.find(jobID);
    return found == buildStarts_.end() ? 0 : found->second;
}

QCoro::Task<> PrintJournal::setBuildStarts(std::string jobID, int starts) {
    if (starts <= 0) {
        if (buildStarts_.erase(jobID) != 0) co_await save();
        co_return;
    }
    buildStarts_[jobID] = starts;
    co_await save();
}

QCoro::Task<bool> PrintJournal::save() {
    Json ids = Json::array();
    for (const std::string& id : ids_) ids.push_back(id);
    Json starts = Json::object();
    for (const auto& [id, count] : buildStarts_) starts[id] = count;
    std::string text =
        ids_.empty() && buildStarts_.empty() ? std::string() : Json{{"finishedJobIDs", ids}, {"buildStarts", starts}}.dump();
    SharedTask<void> previous = lastWrite_;
    lastWrite_ = SharedTask<void>(writeAfter(previous, file_, std::move(text)));
    const SharedTask<void> mine = lastWrite_;
    try {
        co_await mine.wait();
        co_return true;
    } catch (const std::exception& error) {
        log_.write(journalLog, "Cannot write the print journal", &error);
    }
    co_return false;
}

}  // namespace pavlune
