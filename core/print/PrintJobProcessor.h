#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QCoro/QCoroTask>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "ReceivedJob.h"
#include "analytics/AppAnalytics.h"
#include "async/CancellationToken.h"
#include "async/SharedTask.h"
#include "print/DocumentPackage.h"
#include "print/DocumentUploader.h"
#include "print/PrintJobEnvironment.h"
#include "print/PrintJobSource.h"
#include "print/PrintJournal.h"

namespace pavlune {

// Takes the daemon's jobs one at a time: checks that the job may be sent, copies its PDF into a
// private work folder, builds the package, uploads it, reports the outcome and finishes the job
// at the source. Every job is finished whatever its outcome, except one interrupted by cancel()
// (a quit, also while a prompt is open: whatever fails after it is the quit's doing) or by an
// error of the environment, or one that met a passing condition (no room in the work folder; a
// PDF worker that could not start or was ended from outside; a failed copy from the source, a few
// passes in a row at most): such a job stays at the source and is done again by the next pass.
//
// The ids of jobs whose outcome is final but which are not yet finished at the source are kept
// in the print journal, so a restart only finishes them and never uploads a document twice. The
// journal also counts builds that started and never ended, or whose PDF worker crashed or missed
// its deadline before any quit: a job that failed so twice is discarded rather than tried a third
// time.
// Main thread only.
class PrintJobProcessor {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The PDF work of one build (tests replace the worker's).
    using PdfWorkSource = std::function<DocumentPackage::PdfWork()>;

    // The environment, source, client, uploader, log and analytics must outlive the processor.
    // `journalFile` is the print journal (PrintJournal::defaultFile() in the application); one
    // found beside the work root, where earlier versions kept it, is moved there.
    PrintJobProcessor(PrintJobEnvironment& environment, PrintJobSource& source, APIClient& api,
                      DocumentUploader& uploader, std::filesystem::path workRoot, std::filesystem::path journalFile,
                      DiagnosticLog& log, AppAnalytics& analytics, Clock now = &std::chrono::system_clock::now,
                      PdfWorkSource pdfWork = &DocumentPackage::workerPdfWork);
    PrintJobProcessor(const PrintJobProcessor&) = delete;
    PrintJobProcessor& operator=(const PrintJobProcessor&) = delete;
    // Awaits nothing: the owner calls cancel() and waitUntilIdle() first.
    ~PrintJobProcessor();

    // $XDG_CACHE_HOME/Pavlune/Jobs.
    static std::filesystem::path defaultWorkRoot();
    // Where earlier versions kept the journal: "print-journal.json" beside the work root.
    static std::filesystem::path legacyJournalFile(const std::filesystem::path& workRoot);

    // Starts a pass over the pending jobs, or asks for one more after the current pass.
    void processPending();
    // Returns when the latest pass has ended.
    QCoro::Task<> waitUntilIdle();
    // Stops the job in progress (left unfinished at the source, to be done again) and every
    // later pass.
    void cancel();
    // The application's quit: cancel(), the start of a build under way no longer counted against
    // its job (the program may end before the build does), then waitUntilIdle().
    QCoro::Task<> quit();

private:
    enum class ReSignInResult { cancelled, sameAccount, otherAccount };
    // over: finished at the source; kept: left there for a later pass (a passing condition);
    // cancelled: the application is quitting.
    enum class JobEnd { over, kept, cancelled };
    enum class UploadEnd { uploaded, discarded, cancelled };

    QCoro::Task<> run();
    QCoro::Task<> drainQueue();
    QCoro::Task<JobEnd> process(ReceivedJob job);
    QCoro::Task<JobEnd> handle(ReceivedJob job);
    QCoro::Task<> finish(std::string jobID);
    QCoro::Task<bool> ensureTermsAccepted();
    QCoro::Task<bool> ensureSignedIn();
    // Whether tokens are stored, awaited; false once the processor is cancelled.
    QCoro::Task<bool> hasStoredTokens();
    QCoro::Task<UploadEnd> upload(const DocumentPackage& package, std::string jobID);
    QCoro::Task<ReSignInResult> signInAgain(std::optional<std::string> previousAccount);
    QCoro::Task<DocumentPackage> build(std::filesystem::path pdf, std::string title, std::filesystem::path work);
    void discard(AnalyticsEvent::DiscardReason reason);
    void fail(const ReceivedJob& job, std::exception_ptr error);
    // Clears the status line after a pass that the environment itself ended.
    void clearActivityAfterError() noexcept;
    void keep(const ReceivedJob& job, std::exception_ptr error);
    // Builds started and not ended (the application died during them), per job, in the journal.
    QCoro::Task<> startBuild(std::string jobID);
    QCoro::Task<> endBuild(std::string jobID);

    // The job's work folder, only for an id that stays one path component.
    std::optional<std::filesystem::path> workFolder(const std::string& jobID) const;
    void removeWorkFolder(const std::string& jobID) const;
    // Removes what the work root holds for jobs no longer listed.
    void sweepWorkRoot(const std::set<std::string>& listed) const;


    PrintJobEnvironment& environment_;
    PrintJobSource& source_;
    APIClient& api_;
    DocumentUploader& uploader_;
    std::filesystem::path workRoot_;
    DiagnosticLog& log_;
    AppAnalytics& analytics_;
    Clock now_;
    PdfWorkSource pdfWork_;

    bool running_ = false;
    bool rerunRequested_ = false;
    SharedTask<void> runTask_;
    PrintJournal journal_;
    std::set<std::string> keptNoticeIDs_;  // jobs kept at the source whose notice was posted
    std::map<std::string, int> copyFailures_;  // failed copies in a row, per job kept for them
    std::optional<std::string> buildingJob_;    // the job whose package is being built
    CancellationToken cancel_;
};

}  // namespace pavlune
