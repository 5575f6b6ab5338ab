#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "ReceivedJob.h"

namespace pavlune {

// Where the print pipeline gets its jobs: the printer daemon in the application, a folder in tests.
// Each operation may fail by throwing; the pipeline awaits them one at a time.
class PrintJobSource {
public:
    virtual ~PrintJobSource() = default;

    // The waiting jobs of this user, oldest first. A job stays listed until finished or purged.
    // Throwing means no list could be had at this moment.
    virtual QCoro::Task<std::vector<ReceivedJob>> pendingJobs() = 0;

    // On return the job's complete PDF is in a new file at `destination`, mode 0600. Throwing means
    // reading the job or writing the file failed; the destination may then hold a partial file.
    virtual QCoro::Task<> copyDocument(std::string jobID, std::filesystem::path destination) = 0;

    // The source forgets the job and deletes its data. An unknown id is not a failure; throwing
    // means the source was not reachable and the pipeline retries later.
    virtual QCoro::Task<> finishJob(std::string jobID) = 0;
};

}  // namespace pavlune
