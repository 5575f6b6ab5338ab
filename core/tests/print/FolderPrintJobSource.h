#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "print/PrintJobSource.h"

namespace testing_support {

// Jobs from a folder in the daemon's spool layout: one folder per job, named by its id, holding
// "job.json" (the ReceivedJob record) and "document.pdf". Finishing a job removes its folder.
// The switches make the next calls fail, as an unreachable daemon would.
class FolderPrintJobSource : public pavlune::PrintJobSource {
public:
    explicit FolderPrintJobSource(std::filesystem::path spool) : spool_(std::move(spool)) {}

    // Oldest first (by receivedAt, then id); folders without a readable record are left out.
    QCoro::Task<std::vector<pavlune::ReceivedJob>> pendingJobs() override;
    // Copies "document.pdf" into a new file (0600); throws SystemError as the copy fails.
    QCoro::Task<> copyDocument(std::string jobID, std::filesystem::path destination) override;
    QCoro::Task<> finishJob(std::string jobID) override;

    // Writes a job into the spool: its record and its document.
    static void addJob(const std::filesystem::path& spool, const pavlune::ReceivedJob& job,
                       const std::string& documentBytes);

    bool failListing = false;
    bool failCopying = false;
    bool failFinishing = false;

    // What was asked, in order.
    int listings = 0;
    std::vector<std::string> copied;
    std::vector<std::string> finished;

private:
    std::filesystem::path spool_;
};

}  // namespace testing_support
