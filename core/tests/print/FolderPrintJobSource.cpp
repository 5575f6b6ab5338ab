/*
 * Plays the print daemon's side from a plain folder: addJob puts a job in, pendingJobs lists it,
 * copyDocument hands out its bytes and finishJob removes it. The three calls of the interface note
 * themselves in the public records before looking at their failure switch, so tests see failed
 * calls too. A job id handed back by the caller must be a single path component before it is
 * joined to the spool path.
 */
#include "FolderPrintJobSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "Error.h"
#include "FileRead.h"
#include "PathSafety.h"
#include "UniqueFd.h"

namespace testing_support {

namespace fs = std::filesystem;
using pavlune::ReceivedJob;
using pavlune::SystemError;
using pavlune::UniqueFd;

QCoro::Task<std::vector<ReceivedJob>> FolderPrintJobSource::pendingJobs() {
    ++listings;
    if (failListing) throw SystemError(ECONNREFUSED, "pending jobs");
    std::vector<ReceivedJob> jobs;
    std::error_code error;
    // The error_code overloads turn a missing or unreadable spool into the end of the loop, so the
    // result is an empty list and not an exception.
    for (fs::directory_iterator it(spool_, error), end; !error && it != end; it.increment(error)) {
        const UniqueFd fd(::open((it->path() / "job.json").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) continue;
        try {
            jobs.push_back(ReceivedJob::decode(pavlune::readAll(fd.get(), 1 << 20, "job.json")));
        } catch (const std::exception&) {
            // A record still being written, or damaged: not a job.
        }
    }
    // Directory order is arbitrary; the id settles equal times so that the order is repeatable.
    std::sort(jobs.begin(), jobs.end(), [](const ReceivedJob& a, const ReceivedJob& b) {
        return a.receivedAt != b.receivedAt ? a.receivedAt < b.receivedAt : a.id < b.id;
    });
    co_return jobs;
}

QCoro::Task<> FolderPrintJobSource::copyDocument(std::string jobID, fs::path destination) {
    copied.push_back(jobID);
    if (failCopying) throw SystemError(ECONNREFUSED, "open document");
    if (!pavlune::isSafePathComponent(jobID)) throw SystemError(EINVAL, "job identifier");
    const UniqueFd in(::open((spool_ / jobID / "document.pdf").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) throw SystemError(errno, "open document");
    // O_EXCL makes the copy fail with EEXIST if the destination is already there, so nothing is
    // overwritten.
    const UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) throw SystemError(errno, "create " + destination.filename().string());
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "read document");
        }
        if (n == 0) break;
        // write may take less than it was given: of 65536 bytes it might accept 40000, and the
        // next turn sends the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                throw SystemError(errno, "write " + destination.filename().string());
            }
            done += written;
        }
    }
    if (::fsync(out.get()) != 0) throw SystemError(errno, "sync " + destination.filename().string());
    co_return;
}

QCoro::Task<> FolderPrintJobSource::finishJob(std::string jobID) {
    finished.push_back(jobID);
    if (failFinishing) throw SystemError(ECONNREFUSED, "finish job");
    if (pavlune::isSafePathComponent(jobID)) fs::remove_all(spool_ / jobID);
    co_return;
}

void FolderPrintJobSource::addJob(const fs::path& spool, const ReceivedJob& job, const std::string& documentBytes) {
    const fs::path folder = spool / job.id;
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "document.pdf", std::ios::binary);
        out << documentBytes;
    }
    // The record goes last because pendingJobs lists a folder by its job.json; until then the
    // document alone is not a job.
    std::ofstream out(folder / "job.json", std::ios::binary);
    out << job.encode();
}

}  // namespace testing_support
