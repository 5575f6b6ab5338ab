#include "JobStore.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Error.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "JobLog.h"
#include "PathSafety.h"
#include "SecureRandom.h"
#include "SpoolFiles.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

constexpr mode_t directoryMode = 0700;
constexpr mode_t fileMode = 0600;
// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t maxRecordBytes = 1 << 20;

// Whether failing to reach a spool entry says that it is no job (gone, not a folder, a link, not
// a plain file, far too large) rather than that the spool cannot be read just now (no descriptor
// left, no memory, an I/O error): a listing must never pass the second off as "no jobs".
bool meansNoJob(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EISDIR || error == EINVAL ||
           error == EFBIG;
}

// The spool root, or none when it does not exist (nothing was ever stored). Throws SystemError
// when it exists but cannot be opened.
UniqueFd openSpoolRoot(const fs::path& root) {
    UniqueFd fd = spool::openDirectoryAt(root);
    if (!fd && errno != ENOENT) throw SystemError(errno, "open " + root.string());
    return fd;
}

// The job folder `name`, or none when it is no job folder. Throws SystemError when it cannot be
// opened for another reason.
UniqueFd openJobDirectory(int rootFd, const std::string& name) {
    UniqueFd fd = spool::openDirectory(rootFd, name);
    if (!fd && !meansNoJob(errno)) throw SystemError(errno, "open " + name);
    return fd;
}

// Narrows the moved document to the spool's file mode, reads its size and puts its data on disk.
// A document that cannot be opened as a plain file counts as 0 bytes (nothing to sync); one that
// cannot be synced fails the job, which the client then sends again.
std::int64_t settleDocument(int jobDirectoryFd) {
    UniqueFd document;
    try {
        document = spool::openRegularFile(jobDirectoryFd, std::string(JobStore::documentFileName));
    } catch (const SystemError&) {
        return 0;
    }
    struct stat status {};
    if (::fstat(document.get(), &status) != 0) return 0;
    ::fchmod(document.get(), fileMode);  // best effort: the job folder is owner-only anyway
    // Data only: the size it needs comes along; times and mode do not matter after a crash.
    if (::fdatasync(document.get()) != 0) throw SystemError(errno, "sync " + std::string(JobStore::documentFileName));
    return static_cast<std::int64_t>(status.st_size);
}

void syncDirectory(int directoryFd, const fs::path& shown) {
    if (::fsync(directoryFd) != 0) throw SystemError(errno, "sync " + shown.string());
}

// The record, in a job folder nobody else sees yet: written straight to its name and synced.
void writeRecord(int jobDirectoryFd, std::string_view bytes) {
    const std::string name(JobStore::recordFileName);
    UniqueFd fd(::openat(jobDirectoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (!fd) throw SystemError(errno, "create " + name);
    if (::fchmod(fd.get(), fileMode) != 0) throw SystemError(errno, "chmod " + name);
    writeAll(fd.get(), bytes, "write " + name);
    if (::fdatasync(fd.get()) != 0) throw SystemError(errno, "sync " + name);
    // Closed exactly once, even when close fails.
    if (::close(fd.release()) != 0) throw SystemError(errno, "close " + name);
}

}  // namespace

JobStore::JobStore(fs::path root, DiagnosticLog& log, Clock clock)
    : root_(std::move(root)), log_(log), clock_(std::move(clock)) {}

void JobStore::prepare() {
    spool::createDirectories(root_, directoryMode);
    // Through a descriptor that refuses a symbolic link, so the mode lands on the spool itself.
    const UniqueFd root = spool::openDirectory(AT_FDCWD, root_.string());
    if (!root) throw SystemError(errno, "open " + root_.string());
    if (::fchmod(root.get(), directoryMode) != 0) throw SystemError(errno, "chmod " + root_.string());
}

ReceivedJob JobStore::store(const fs::path& documentPath, std::int32_t ippJobID, const std::string& title,
                            const std::string& userName, std::uint32_t uid) {
    const std::string jobID = randomUUID();
    // The job is put together under a name that is no job's, and takes its own name in one step
    // once all of it is on disk: a power cut leaves either the whole job or a folder that the
    // start-up purge removes as broken.
    const std::string staging = std::string(stagingPrefix) + jobID;
    {
        const std::lock_guard guard(lock_);
        // No parents: a spool root that has gone away is a failure, not something to recreate here.
        const fs::path path = root_ / staging;
        if (::mkdir(path.c_str(), directoryMode) != 0) throw SystemError(errno, "mkdir " + path.string());
        storing_.insert(staging);
        storing_.insert(jobID);
    }
    // From here on without the lock: the syncs below take most of a store's time, and the other
    // operations need not wait for them. Nobody else touches these names meanwhile: listings and
    // purges pass by what is in storing_.
    bool renamed = false;
    try {
        const UniqueFd root = spool::openDirectoryAt(root_);
        if (!root) throw SystemError(errno, "open " + root_.string());
        const UniqueFd directory = spool::openDirectory(root.get(), staging);
        if (!directory) throw SystemError(errno, "open " + staging);
        if (::fchmod(directory.get(), directoryMode) != 0) throw SystemError(errno, "chmod " + staging);

        const std::string documentName(documentFileName);
        if (::renameat(AT_FDCWD, documentPath.c_str(), directory.get(), documentName.c_str()) != 0)
            throw SystemError(errno, "move " + documentPath.string());

        ReceivedJob job;
        job.id = jobID;
        job.ippJobID = ippJobID;
        job.title = title;
        job.userName = userName;
        job.uid = uid;
        // One sync for each thing that must be on disk, in the order that keeps a record from
        // ever pointing at a document a power cut emptied: the document's data, the record, the
        // job folder's entries (both files), the spool's entry of the job under its own name.
        job.documentBytes = settleDocument(directory.get());
        job.receivedAt = clock_();
        writeRecord(directory.get(), job.encode());
        syncDirectory(directory.get(), staging);
        if (::renameat(root.get(), staging.c_str(), root.get(), jobID.c_str()) != 0)
            throw SystemError(errno, "rename " + staging);
        renamed = true;
        syncDirectory(root.get(), root_);
        finishStoring(staging, jobID, uid);
        return job;
    } catch (...) {
        // A half-made job would only wait for the next purge; take it away now, document included
        // (the caller has the client send the job again).
        try {
            if (const UniqueFd root = spool::openDirectoryAt(root_)) spool::removeEntry(root.get(), renamed ? jobID : staging);
        } catch (...) {
        }
        finishStoring(staging, jobID);
        throw;
    }
}

void JobStore::finishStoring(const std::string& staging, const std::string& jobID,
                             std::optional<std::uint32_t> storedFor) noexcept {
    const std::lock_guard guard(lock_);
    storing_.erase(staging);
    storing_.erase(jobID);
    try {
        // Before the index is first built, the build will find the job in the spool.
        if (storedFor && indexed_) indexJob(jobID, *storedFor);
    } catch (const std::exception&) {
        indexed_ = false;  // out of memory: built anew from the spool at the next listing
    }
}

std::vector<ReceivedJob> JobStore::pendingJobs(std::uint32_t uid) {
    std::vector<std::string> ids;
    {
        const std::lock_guard guard(lock_);
        ensureIndexed();
        if (const auto owned = jobsByUid_.find(uid); owned != jobsByUid_.end()) {
            ids.reserve(owned->second.size());
            for (const std::string& id : owned->second) {
                if (!storing_.contains(id)) ids.push_back(id);
            }
        }
    }
    // The records are read without the lock: a job removed meanwhile is simply not listed, as if
    // the listing had come a moment later; one stored meanwhile, as if it had come earlier.
    std::vector<ReceivedJob> jobs;
    const UniqueFd root = openSpoolRoot(root_);
    if (!root) return jobs;
    jobs.reserve(ids.size());
    for (const std::string& id : ids) {
        const UniqueFd directory = openJobDirectory(root.get(), id);
        if (!directory) continue;
        auto job = readRecord(directory.get());
        if (job && job->uid == uid) jobs.push_back(std::move(*job));
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const ReceivedJob& a, const ReceivedJob& b) { return a.receivedAt < b.receivedAt; });
    return jobs;
}

UniqueFd JobStore::openDocument(std::string_view jobID, std::uint32_t uid) {
    const std::lock_guard guard(lock_);
    const auto job = findJob(jobID, uid);
    if (!job) return {};
    return spool::openRegularFile(job->second.get(), std::string(documentFileName));
}

bool JobStore::remove(std::string_view jobID, std::uint32_t uid) {
    const std::lock_guard guard(lock_);
    try {
        if (!findJob(jobID, uid)) return false;
        const UniqueFd root = spool::openDirectoryAt(root_);
        if (!root) throw SystemError(errno, "open " + root_.string());
        spool::removeEntry(root.get(), std::string(jobID));
        unindexJob(jobID);
        return true;
    } catch (const std::exception& error) {
        log_.write(logFileName, "Failed to remove job " + std::string(jobID), &error);
        throw;
    }
}

void JobStore::purge(std::chrono::seconds olderThan, Uploads uploads) {
    const std::lock_guard guard(lock_);
    const auto cutoff = clock_() - olderThan;
    const UniqueFd root = spool::openDirectoryAt(root_);
    if (!root) return;
    std::vector<std::string> names;
    try {
        names = spool::listNames(root.get());
    } catch (const SystemError&) {
        return;
    }
    // The index is rebuilt from what stays: the spool is the truth, and folders removed by hand
    // drop out. (A job being stored is skipped below and indexed as its store finishes.) Until
    // the rebuild is whole, a listing builds it anew.
    jobsByUid_.clear();
    ownerOfJob_.clear();
    indexed_ = false;
    bool complete = true;
    for (const std::string& name : names) {
        if (name == incomingDirectoryName) {
            if (uploads == Uploads::keep) continue;
            // An empty upload folder is the normal state after a clean stop: nothing to report.
            if (const UniqueFd incoming = spool::openDirectory(root.get(), name)) {
                try {
                    if (spool::listNames(incoming.get()).empty()) {
                        spool::removeEntry(root.get(), name);
                        continue;
                    }
                } catch (const SystemError&) {
                }
            }
        }

        // Being filled by a store that does not hold the lock: not broken, only not done.
        if (storing_.contains(name)) continue;

        std::optional<ReceivedJob> job;
        try {
            if (isLowercaseUUID(name)) {
                if (const UniqueFd directory = openJobDirectory(root.get(), name)) job = readRecord(directory.get());
            }
        } catch (const SystemError&) {
            // Unreadable just now, not broken: never purged for that, and the index is built
            // again at the next listing rather than stand without it.
            complete = false;
            continue;
        }
        if (job) {
            if (job->receivedAt >= cutoff) {
                indexJob(name, job->uid);
                continue;
            }
            writeJobLine(log_, logFileName, "Purging expired job id=" + job->id + " uid=" + std::to_string(job->uid));
        } else {
            log_.write(logFileName, "Purging broken job directory " + name);
        }
        try {
            spool::removeEntry(root.get(), name);
        } catch (const SystemError&) {
            // Left for the next purge, and listed until then.
            if (job) indexJob(name, job->uid);
        }
    }
    indexed_ = complete;
}

void JobStore::ensureIndexed() {
    if (indexed_) return;
    jobsByUid_.clear();
    ownerOfJob_.clear();
    // A spool that cannot be read just now throws, and the index is built again at the next
    // listing: an incomplete index must never pass for the whole.
    const UniqueFd root = openSpoolRoot(root_);
    if (!root) {
        indexed_ = true;  // never made: no jobs, and each store indexes its own
        return;
    }
    const std::vector<std::string> names = spool::listNames(root.get());
    for (const std::string& name : names) {
        if (!isLowercaseUUID(name) || storing_.contains(name)) continue;
        const UniqueFd directory = openJobDirectory(root.get(), name);
        if (!directory) continue;
        if (const auto job = readRecord(directory.get())) indexJob(name, job->uid);
    }
    indexed_ = true;
}

void JobStore::indexJob(const std::string& jobID, std::uint32_t uid) {
    unindexJob(jobID);
    jobsByUid_[uid].insert(jobID);
    ownerOfJob_.emplace(jobID, uid);
}

void JobStore::unindexJob(std::string_view jobID) {
    const auto owner = ownerOfJob_.find(jobID);
    if (owner == ownerOfJob_.end()) return;
    const auto owned = jobsByUid_.find(owner->second);
    if (owned != jobsByUid_.end()) {
        if (const auto entry = owned->second.find(jobID); entry != owned->second.end()) owned->second.erase(entry);
        if (owned->second.empty()) jobsByUid_.erase(owned);
    }
    ownerOfJob_.erase(owner);
}

std::optional<ReceivedJob> JobStore::readRecord(int jobDirectoryFd) const {
    std::string bytes;
    try {
        const UniqueFd fd = spool::openRegularFile(jobDirectoryFd, std::string(recordFileName));
        bytes = readAll(fd.get(), maxRecordBytes, recordFileName);
    } catch (const SystemError& error) {
        if (meansNoJob(error.errnoValue())) return std::nullopt;
        throw;
    }
    try {
        return ReceivedJob::decode(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::pair<ReceivedJob, UniqueFd>> JobStore::findJob(std::string_view jobID, std::uint32_t uid) {
    // Only ids in the form the store makes: nothing else can name a path inside the spool.
    if (!isLowercaseUUID(jobID) || storing_.contains(jobID)) return std::nullopt;
    const UniqueFd root = openSpoolRoot(root_);
    if (!root) return std::nullopt;
    UniqueFd directory = openJobDirectory(root.get(), std::string(jobID));
    if (!directory) return std::nullopt;
    auto job = readRecord(directory.get());
    if (!job || job->uid != uid) return std::nullopt;
    return std::pair{std::move(*job), std::move(directory)};
}

}  // namespace pavlune
