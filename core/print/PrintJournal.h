#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <QCoro/QCoroTask>

#include "DiagnosticLog.h"
#include "async/SharedTask.h"

namespace pavlune {

// The ids of print jobs whose outcome is final but which are not yet finished at the job source:
// the one record that keeps a restarted application from uploading a document twice. It lives in
// the state folder, which users and cache cleaners leave alone; a journal found at its earlier
// place in the cache folder is read once, written to the new place and removed.
//
// An id is forgotten when its job was finished, or when two good listings of the source in a row
// went without it (a job purged at the source). Every read and write runs on the thread pool and
// is awaited; writes reach the disk in the order they were asked for. Main thread only.
class PrintJournal {
public:
    // `log` must outlive the journal. `legacyFile` (may be empty) is where an older version kept it.
    PrintJournal(std::filesystem::path file, std::filesystem::path legacyFile, DiagnosticLog& log);
    PrintJournal(const PrintJournal&) = delete;
    PrintJournal& operator=(const PrintJournal&) = delete;

    // $XDG_STATE_HOME/Pavlune/print-journal.json.
    static std::filesystem::path defaultFile();

    // Reads the file the first time it is called. A damaged journal reads as empty, logged.
    QCoro::Task<> load();

    bool contains(const std::string& jobID) const { return ids_.count(jobID) != 0; }
    const std::set<std::string>& ids() const noexcept { return ids_; }

    // Each returns once the journal with the change is on disk (a write that fails is logged and
    // the change kept in memory).
    QCoro::Task<> remember(const std::string& jobID);
    QCoro::Task<> forget(const std::string& jobID);
    // A good listing of the source: forgets the ids it missed that the previous one missed too,
    // and the build counts of jobs it did not list.
    QCoro::Task<> listed(const std::set<std::string>& listedIDs);

    // Builds of the job that started and never ended (the application died during them).
    int buildStarts(const std::string& jobID) const;
    // Returns once the journal with the count is on disk; 0 forgets the job's count.
    QCoro::Task<> setBuildStarts(std::string jobID, int starts);

private:
    // False when the write failed (logged).
    QCoro::Task<bool> save();

    const std::filesystem::path file_;
    const std::filesystem::path legacyFile_;
    DiagnosticLog& log_;
    bool loaded_ = false;
    std::set<std::string> ids_;
    std::map<std::string, int> buildStarts_;
    // Ids the latest good listing did not show.
    std::set<std::string> missedOnce_;
    // The latest write; each write waits for the one before it.
    SharedTask<void> lastWrite_;
};

}  // namespace pavlune
