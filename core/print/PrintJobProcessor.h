#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <QCoro/QCoroTask>

#include "APIClient.h"
#include "DiagnosticLog.h"
#include "ReceivedJob.h"
#include "analytics/AppAnalytics.h"
#include "async/CancellationToken.h"
#include "async/SharedTask.h"
#include "print/DocumentPackage.h"
#include "print/DocumentUploader.h"
#include "print/PrintJobEnvironment.h"
#include "print/PrintJobSource.h"

namespace pavlune {

// Takes the daemon's jobs one at a time: checks that the job may be sent, copies its PDF into a
// private work folder, builds the package, uploads it, reports the outcome and finishes the job
// at the source. Every job is finished whatever its outcome, except one interrupted by cancel().
//
// The ids of jobs whose outcome is final but which are not yet finished at the source are kept
// in "print-journal.json" beside the work root, so a restart only finishes them and never
// uploads a document twice. Main thread only.
class PrintJobProcessor {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The environment, source, client, uploader, log and analytics must outlive the processor.
    PrintJobProcessor(PrintJobEnvironment& environment, PrintJobSource& source, APIClient& api,
                      DocumentUploader& uploader, std::filesystem::path workRoot, DiagnosticLog& log,
                      AppAnalytics& analytics, Clock now = &std::chrono::system_clock::now);
    PrintJobProcessor(const PrintJobProcessor&) = delete;
    PrintJobProcessor& operator=(const PrintJobProcessor&) = delete;
    // Awaits nothing: the owner calls cancel() and waitUntilIdle() first.
    ~PrintJobProcessor();

    // $XDG_CACHE_HOME/Pavlune/Jobs.
    static std::filesystem::path defaultWorkRoot();
    // "print-journal.json" beside the work root.
    static std::filesystem::path journalPath(const std::filesystem::path& workRoot);

    // Starts a pass over the pending jobs, or asks for one more after the current pass.
    void processPending();
    // Returns when the latest pass has ended.
    QCoro::Task<> waitUntilIdle();
    // Stops the job in progress (left unfinished at the source, to be done again) and every
    // later pass. For the application's quit.
    void cancel();

private:
    enum class ReSignInResult { cancelled, sameAccount, otherAccount };
    enum class JobEnd { over, cancelled };

    QCoro::Task<> run();
    QCoro::Task<> drainQueue();
    QCoro::Task<JobEnd> process(ReceivedJob job);
    QCoro::Task<JobEnd> handle(ReceivedJob job);
    QCoro::Task<> finish(std::string jobID);
    bool ensureTermsAccepted();
    QCoro::Task<bool> ensureSignedIn();
    QCoro::Task<bool> upload(const DocumentPackage& package, std::string jobID);
    QCoro::Task<ReSignInResult> signInAgain(std::optional<std::string> previousAccount);
    QCoro::Task<DocumentPackage> build(std::filesystem::path pdf, std::string title, std::filesystem::path work);
    void discard(AnalyticsEvent::DiscardReason reason);
    void fail(const ReceivedJob& job, std::exception_ptr error);

    // The job's work folder, only for an id that stays one path component.
    std::optional<std::filesystem::path> workFolder(const std::string& jobID) const;
    void removeWorkFolder(const std::string& jobID) const;
    // Removes what the work root holds for jobs no longer listed.
    void sweepWorkRoot(const std::set<std::string>& listed) const;

    void loadJournal();
    void remember(const std::string& jobID);
    void forget(const std::string& jobID);
    void saveJournal();

    PrintJobEnvironment& environment_;
    PrintJobSource& source_;
    APIClient& api_;
    DocumentUploader& uploader_;
    std::filesystem::path workRoot_;
    DiagnosticLog& log_;
    AppAnalytics& analytics_;
    Clock now_;

    bool running_ = false;
    bool rerunRequested_ = false;
    SharedTask<void> runTask_;
    std::set<std::string> finishedJobIDs_;
    bool journalLoaded_ = false;
    CancellationToken cancel_;
};

}  // namespace pavlune
