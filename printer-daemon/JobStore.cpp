#include "JobStore.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Error.h"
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

// Narrows the moved document to the spool's file mode and reads its size; 0 when it cannot be
// read as a plain file.
std::int64_t settleDocument(int jobDirectoryFd) {
    try {
        const UniqueFd document = spool::openRegularFile(jobDirectoryFd, std::string(JobStore::documentFileName));
        struct stat status {};
        if (::fstat(document.get(), &status) != 0) return 0;
        ::fchmod(document.get(), fileMode);  // best effort: the job folder is owner-only anyway
        return static_cast<std::int64_t>(status.st_size);
    } catch (const SystemError&) {
        return 0;
    }
}

void syncDirectory(const fs::path& path) {
    const UniqueFd fd = spool::openDirectoryAt(path);
    if (fd) ::fsync(fd.get());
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
    const std::lock_guard guard(lock_);
    const std::string jobID = randomUUID();
    const fs::path jobDirectory = root_ / jobID;

    // No parents: a spool root that has gone away is a failure, not something to recreate here.
    if (::mkdir(jobDirectory.c_str(), directoryMode) != 0) throw SystemError(errno, "mkdir " + jobDirectory.string());
    try {
        const UniqueFd directory = spool::openDirectory(AT_FDCWD, jobDirectory.string());
        if (!directory) throw SystemError(errno, "open " + jobDirectory.string());
        if (::fchmod(directory.get(), directoryMode) != 0) throw SystemError(errno, "chmod " + jobDirectory.string());

        const std::string documentName(documentFileName);
        if (::renameat(AT_FDCWD, documentPath.c_str(), directory.get(), documentName.c_str()) != 0)
            throw SystemError(errno, "move " + documentPath.string());

        ReceivedJob job;
        job.id = jobID;
        job.ippJobID = ippJobID;
        job.title = title;
        job.userName = userName;
        job.uid = uid;
        job.documentBytes = settleDocument(directory.get());
        job.receivedAt = clock_();
        writeFileAtomically(jobDirectory / recordFileName, job.encode(), fileMode);
        syncDirectory(root_);
        return job;
    } catch (...) {
        // A half-made job would only wait for the next purge; take it away now, document included
        // (the caller aborts the job and discards the upload anyway).
        try {
            const UniqueFd root = spool::openDirectoryAt(root_);
            if (root) spool::removeEntry(root.get(), jobID);
        } catch (...) {
        }
        throw;
    }
}

std::vector<ReceivedJob> JobStore::pendingJobs(std::uint32_t uid) {
    const std::lock_guard guard(lock_);
    std::vector<ReceivedJob> jobs = allJobs();
    std::erase_if(jobs, [uid](const ReceivedJob& job) { return job.uid != uid; });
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
    if (!findJob(jobID, uid)) return false;
    try {
        const UniqueFd root = spool::openDirectoryAt(root_);
        if (!root) throw SystemError(errno, "open " + root_.string());
        spool::removeEntry(root.get(), std::string(jobID));
        return true;
    } catch (const std::exception& error) {
        log_.write(logFileName, "Failed to remove job " + std::string(jobID), &error);
        return false;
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

        std::optional<ReceivedJob> job;
        if (isLowercaseUUID(name)) {
            if (const UniqueFd directory = spool::openDirectory(root.get(), name)) job = readRecord(directory.get());
        }
        if (job) {
            if (job->receivedAt >= cutoff) continue;
            log_.write(logFileName, "Purging expired job id=" + job->id + " uid=" + std::to_string(job->uid));
        } else {
            log_.write(logFileName, "Purging broken job directory " + name);
        }
        try {
            spool::removeEntry(root.get(), name);
        } catch (const SystemError&) {
            // Left for the next purge.
        }
    }
}

std::vector<ReceivedJob> JobStore::allJobs() {
    std::vector<ReceivedJob> jobs;
    const UniqueFd root = spool::openDirectoryAt(root_);
    if (!root) return jobs;
    std::vector<std::string> names;
    try {
        names = spool::listNames(root.get());
    } catch (const SystemError&) {
        return jobs;
    }
    for (const std::string& name : names) {
        if (!isLowercaseUUID(name)) continue;
        const UniqueFd directory = spool::openDirectory(root.get(), name);
        if (!directory) continue;
        if (auto job = readRecord(directory.get())) jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::optional<ReceivedJob> JobStore::readRecord(int jobDirectoryFd) const {
    const auto bytes = spool::readRegularFile(jobDirectoryFd, std::string(recordFileName), maxRecordBytes);
    if (!bytes) return std::nullopt;
    try {
        return ReceivedJob::decode(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::pair<ReceivedJob, UniqueFd>> JobStore::findJob(std::string_view jobID, std::uint32_t uid) {
    // Only ids in the form the store makes: nothing else can name a path inside the spool.
    if (!isLowercaseUUID(jobID)) return std::nullopt;
    const UniqueFd root = spool::openDirectoryAt(root_);
    if (!root) return std::nullopt;
    UniqueFd directory = spool::openDirectory(root.get(), std::string(jobID));
    if (!directory) return std::nullopt;
    auto job = readRecord(directory.get());
    if (!job || job->uid != uid) return std::nullopt;
    return std::pair{std::move(*job), std::move(directory)};
}

}  // namespace pavlune
