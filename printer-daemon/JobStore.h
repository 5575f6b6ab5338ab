#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DiagnosticLog.h"
#include "ReceivedJob.h"
#include "UniqueFd.h"

namespace pavlune {

// The daemon's spool: one folder per received job, named by the job's lower-case UUID, holding
// "document.pdf" and the job's record "job.json"; ".incoming" beside them is the IPP server's
// upload folder. The records are read anew by every operation; only which jobs belong to which
// user is kept in memory (built from the spool at the first purge or listing, rebuilt by every
// purge), so that listing a user's jobs costs what that user owns, not the whole spool.
//
// One lock serialises every operation but prepare(); while holding it the store only works on
// the file system and writes to the log (which takes its own lock inside). A store holds it only
// to make its job folder and to note the job as being stored, not across its syncs: a job being
// stored is seen by no other operation until it is on disk whole, and a purge passes it by. Job ids from
// outside are taken only in the form the store makes them, and every operation a user reaches
// names that user's uid and treats another user's job as no job at all.
class JobStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // What a purge does with the IPP server's upload folder ".incoming".
    enum class Uploads {
        keep,   // while the server runs: an upload may be being written there
        clear,  // at start-up, before the server runs: whatever is left there is stale
    };

    static constexpr std::string_view logFileName = "printerd.log";
    static constexpr std::string_view incomingDirectoryName = ".incoming";
    static constexpr std::string_view documentFileName = "document.pdf";
    static constexpr std::string_view recordFileName = "job.json";
    // A job being put together waits under this prefix and its job id; never a job's name.
    static constexpr std::string_view stagingPrefix = ".storing-";

    // `log` must outlive the store. `clock` gives receipt times and the purge's "now".
    JobStore(std::filesystem::path root, DiagnosticLog& log, Clock clock = std::chrono::system_clock::now);
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    // The IPP server's upload folder inside the spool.
    std::filesystem::path incomingDirectory() const { return root_ / incomingDirectoryName; }

    // Creates the spool root (and missing folders above it) with mode 0700, and narrows an
    // existing root to 0700. A symbolic link in the root's place is refused. Called once at
    // start-up, before any other operation; takes no lock. Throws SystemError.
    void prepare();

    // Moves the uploaded document into a new job folder (0700) as "document.pdf" (0600), writes
    // the record to "job.json" (0600) and returns the record; the job appears in one step. The spool root must
    // exist. When it returns, the job survives a power cut whole: the document's data is on disk
    // before the record is written, then the record, then the folders' entries. On failure
    // nothing of the job is left in the spool (the document, once moved, goes with it) and the
    // error is thrown.
    ReceivedJob store(const std::filesystem::path& documentPath, std::int32_t ippJobID, const std::string& title,
                      const std::string& userName, std::uint32_t uid);

    // The user's jobs, oldest first (receipt times are whole seconds; ties keep the listing's
    // order). Entries that are no job are left out, and a spool never made has no jobs; throws
    // SystemError when the spool or a job in it cannot be read just now (no descriptor left, an
    // I/O error), so that an incomplete list never passes for the whole. Reads only that user's
    // records, and without the lock, so that a user with a large spool holds up no one else.
    std::vector<ReceivedJob> pendingJobs(std::uint32_t uid);

    // A read-only descriptor of the job's "document.pdf". Empty when there is no such job of this
    // user (including ids not in the store's form). Throws SystemError when the job exists but
    // its document cannot be opened as a plain file (a symbolic link is never followed), or the
    // spool cannot be read.
    UniqueFd openDocument(std::string_view jobID, std::uint32_t uid);

    // Deletes the user's job folder: true when it was deleted, false when there is no such job of
    // this user. Throws SystemError when the deletion failed or the spool could not be read to
    // tell; that is logged as "Failed to remove job <id>" with the error.
    bool remove(std::string_view jobID, std::uint32_t uid);

    // Removes jobs received strictly before now minus `olderThan`, and broken entries (names not
    // in the job id form, folders without a readable record, stray files), with one log line
    // each. ".incoming" is left alone unless `uploads` is clear. Failed removals are skipped, and
    // so are entries that cannot be read just now (they are not broken for that).
    void purge(std::chrono::seconds olderThan, Uploads uploads = Uploads::keep);

private:
    // Under lock_ taken here: the job is no longer being stored, and, when it was stored for
    // `storedFor`, is indexed as that user's.
    void finishStoring(const std::string& staging, const std::string& jobID,
                       std::optional<std::uint32_t> storedFor = std::nullopt) noexcept;
    // Under lock_: builds the index of jobs by user from the spool if it is not built yet.
    void ensureIndexed();
    void indexJob(const std::string& jobID, std::uint32_t uid);
    void unindexJob(std::string_view jobID);
    std::optional<ReceivedJob> readRecord(int jobDirectoryFd) const;
    // The record of the user's job, with the job folder open, or none.
    std::optional<std::pair<ReceivedJob, UniqueFd>> findJob(std::string_view jobID, std::uint32_t uid);

    std::filesystem::path root_;
    DiagnosticLog& log_;
    Clock clock_;
    std::mutex lock_;
    // The staging and final names of the jobs being stored; guarded by lock_.
    std::set<std::string, std::less<>> storing_;
    // The jobs in the spool by owner, and each job's owner; guarded by lock_.
    bool indexed_ = false;
    std::map<std::uint32_t, std::set<std::string, std::less<>>> jobsByUid_;
    std::map<std::string, std::uint32_t, std::less<>> ownerOfJob_;
};

}  // namespace pavlune
