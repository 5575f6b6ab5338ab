#include "print/PrintJobProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <variant>
#include <vector>


#include "api/APIError.h"
#include "settings/ApplicationFolders.h"
#include "Error.h"
#include "Localization.h"
#include "PathSafety.h"
#include "PavluneConstants.h"
#include "async/CancellationError.h"
#include "pdfclient/PdfWorkerClient.h"
#include "print/DocumentPackageError.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

constexpr const char* bridgeLog = "bridge.log";
constexpr const char* authLog = "auth.log";
// Builds that may take the application down before one of them is no longer tried.
constexpr int maxBuildStarts = 2;
// Passes in a row whose copy of one job from the daemon failed, not for want of room here, before
// the job is given up: a document the daemon can never hand over would otherwise be tried at
// every pass for as long as the daemon keeps it.
constexpr int maxCopyFailures = 5;

// A condition that passes (a full disk or quota in the work folder, a PDF worker that cannot be
// started): the job is kept at the source for a later pass instead of being discarded.
bool isPassing(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SystemError& e) {
        return e.errnoValue() == ENOSPC || e.errnoValue() == EDQUOT;
    } catch (const PdfWorkerError& e) {
        // A worker that cannot be started (no memory or processes to spare, the program missing).
        return e.kind() == PdfWorkerError::Kind::unavailable;
    } catch (...) {
    }
    return false;
}

double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What a thrown value says in the log: a std::exception as itself, anything else as a text.
void writeWithError(DiagnosticLog& log, const char* file, const std::string& message, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log.write(file, message, &e);
    } catch (...) {
        const std::runtime_error unknown("unknown error");
        log.write(file, message, &unknown);
    }
}

// A failure of the job itself (its copy, its package, its upload), as against one of the
// environment, which ends the pass and leaves the job for the next.
struct JobFailure {
    std::exception_ptr error;
};

// The PDF worker's failure the error is, if it is one.
std::optional<PdfWorkerError::Kind> workerFailure(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const PdfWorkerError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

PrintJobProcessor::PrintJobProcessor(PrintJobEnvironment& environment, PrintJobSource& source, APIClient& api,
                                     DocumentUploader& uploader, fs::path workRoot, fs::path journalFile,
                                     DiagnosticLog& log, AppAnalytics& analytics, Clock now, PdfWorkSource pdfWork)
    : environment_(environment),
      source_(source),
      api_(api),
      uploader_(uploader),
      workRoot_(std::move(workRoot)),
      log_(log),
      analytics_(analytics),
      now_(std::move(now)),
      pdfWork_(std::move(pdfWork)),
      journal_(std::move(journalFile), legacyJournalFile(workRoot_), log) {}

PrintJobProcessor::~PrintJobProcessor() = default;

fs::path PrintJobProcessor::defaultWorkRoot() { return ApplicationFolders::cache() / "Jobs"; }

fs::path PrintJobProcessor::legacyJournalFile(const fs::path& workRoot) {
    return workRoot.parent_path() / "print-journal.json";
}

void PrintJobProcessor::processPending() {
    if (cancel_.isCancelled()) return;
    if (running_) {
        rerunRequested_ = true;
        return;
    }
    running_ = true;
    runTask_ = SharedTask<void>(run());
}

QCoro::Task<> PrintJobProcessor::waitUntilIdle() {
    while (runTask_.isValid() && !runTask_.isDone()) {
        const SharedTask<void> latest = runTask_;
        co_await latest.wait();
    }
}

void PrintJobProcessor::cancel() { cancel_.cancel(); }

QCoro::Task<> PrintJobProcessor::quit() {
    cancel();
    // The build under way is not one that took the application down, however long the quit's
    // grace lets it run: its start no longer counts.
    if (const std::optional<std::string> job = buildingJob_) {
        co_await journal_.setBuildStarts(*job, std::max(journal_.buildStarts(*job) - 1, 0));
    }
    co_await waitUntilIdle();
}

QCoro::Task<> PrintJobProcessor::run() {
    do {
        rerunRequested_ = false;
        // drainQueue ends its pass on any error of its own; this is the last guard, so that the
        // runner is never left marked as running.
        try {
            co_await drainQueue();
        } catch (const std::exception& error) {
            log_.write(bridgeLog, "Print pass stopped by an error", &error);
        } catch (...) {
            log_.write(bridgeLog, "Print pass stopped by an error");
        }
    } while (rerunRequested_ && !cancel_.isCancelled());
    running_ = false;
}

QCoro::Task<> PrintJobProcessor::drainQueue() {
    try {
        co_await journal_.load();
    } catch (const std::exception& error) {
        // Without the journal a job already on the service could be sent again: not this pass.
        log_.write(bridgeLog, "Cannot read the print journal", &error);
        co_return;
    }
    std::vector<ReceivedJob> jobs;
    bool listed = false;
    try {
        jobs = co_await source_.pendingJobs();
        listed = true;
    } catch (const std::exception& error) {
        log_.write(bridgeLog, "Cannot fetch pending jobs", &error);
    }
    if (!listed) co_return;

    std::set<std::string> ids;
    for (const ReceivedJob& job : jobs) ids.insert(job.id);
    co_await journal_.listed(ids);
    sweepWorkRoot(ids);

    for (const ReceivedJob& job : jobs) {
        if (cancel_.isCancelled()) co_return;
        JobEnd end = JobEnd::over;
        std::exception_ptr stopped;
        try {
            if (journal_.contains(job.id)) {
                removeWorkFolder(job.id);  // left by a run that ended before finishing it
                co_await finish(job.id);
            } else {
                end = co_await process(job);
            }
        } catch (...) {
            stopped = std::current_exception();
        }
        if (stopped) {
            // The environment failed, not the job: the job stays at the source for the next pass.
            writeWithError(log_, bridgeLog, "Print pass stopped by an error id=" + job.id, stopped);
            removeWorkFolder(job.id);
            clearActivityAfterError();
            co_return;
        }
        if (end == JobEnd::cancelled) co_return;
    }
}

QCoro::Task<PrintJobProcessor::JobEnd> PrintJobProcessor::process(ReceivedJob job) {
    log_.write(bridgeLog, "Processing job id=" + job.id + " bytes=" + std::to_string(job.documentBytes));
    const JobEnd end = co_await handle(job);
    removeWorkFolder(job.id);
    if (end == JobEnd::over) {
        copyFailures_.erase(job.id);
        keptNoticeIDs_.erase(job.id);
        co_await journal_.remember(job.id);
        co_await finish(job.id);
    }
    environment_.setActivity(std::nullopt);
    co_return end;
}

QCoro::Task<> PrintJobProcessor::finish(std::string jobID) {
    bool finished = false;
    try {
        co_await source_.finishJob(jobID);
        finished = true;
    } catch (const std::exception& error) {
        log_.write(bridgeLog, "Cannot remove the finished job from the daemon. Will retry id=" + jobID, &error);
    }
    if (finished) co_await journal_.forget(jobID);
}

QCoro::Task<PrintJobProcessor::JobEnd> PrintJobProcessor::handle(ReceivedJob job) {
    if (environment_.isUpdateRequired()) {
        log_.write(bridgeLog, "Job discarded: this version is no longer supported version=" +
                                  std::string(PavluneConstants::version));
        environment_.notify(L("新しいバージョンが必要です"),
                            L("このバージョンは使えなくなったため、この印刷データは送信しませんでした。"
                              "新しいバージョンをダウンロードしてください。"));
        environment_.showUpdateRequired();
        discard(AnalyticsEvent::DiscardReason::updateRequired);
        co_return JobEnd::over;
    }

    // After every prompt: a quit while it was open leaves the job at the source, untouched.
    const bool guideOpen = environment_.isSetupGuideInProgress();
    if (guideOpen) {
        log_.write(bridgeLog, "Terms check skipped while the setup guide is open");
    } else {
        const bool accepted = co_await ensureTermsAccepted();
        if (cancel_.isCancelled()) co_return JobEnd::cancelled;
        if (!accepted) {
            log_.write(bridgeLog, "Job discarded: terms not accepted");
            discard(AnalyticsEvent::DiscardReason::eulaDeclined);
            co_return JobEnd::over;
        }
    }
    const bool signedIn = co_await ensureSignedIn();
    if (cancel_.isCancelled()) co_return JobEnd::cancelled;
    if (!signedIn) {
        log_.write(bridgeLog, "Job discarded: sign-in cancelled");
        discard(AnalyticsEvent::DiscardReason::signInCanceled);
        co_return JobEnd::over;
    }
    if (!guideOpen) {
        const bool accepted = co_await environment_.ensureTermsAcceptedForAccount();
        if (cancel_.isCancelled()) co_return JobEnd::cancelled;
        if (!accepted) {
            log_.write(bridgeLog, "Job discarded: terms not accepted for this account");
            discard(AnalyticsEvent::DiscardReason::eulaDeclined);
            co_return JobEnd::over;
        }
    }

    // Only the source, the builder and the uploader fail the job here; an error of the
    // environment leaves handle() and ends the pass.
    std::optional<DocumentPackage> package;
    std::chrono::system_clock::time_point uploadStart;
    UploadEnd uploaded = UploadEnd::discarded;
    bool copyFailed = false;
    std::exception_ptr failure;
    environment_.setActivity(L("印刷データを受信しています。"));
    const std::optional<fs::path> work = workFolder(job.id);
    try {
        // An id that is not one path component is never joined to the work root.
        if (!work) throw SystemError(EINVAL, "job identifier is not a file name");
        removeWorkFolder(job.id);  // left by an earlier run that ended mid-job
        fs::create_directories(workRoot_.parent_path());
        if (::mkdir(workRoot_.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError(errno, "work root");
        if (::mkdir(work->c_str(), 0700) != 0) throw SystemError(errno, "work folder");
        copyFailed = true;
        co_await source_.copyDocument(job.id, *work / "received.pdf");
        copyFailed = false;
        copyFailures_.erase(job.id);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation is the application quitting, not a failed job: it is left to the next run.
    if (!failure) {
        if (cancel_.isCancelled()) co_return JobEnd::cancelled;
        environment_.setActivity(L("パヴルン用のデータを作成しています。"));
        // Counted before it starts: only a build that takes the application down, or whose
        // worker crashed or missed its deadline, leaves its count.
        bool building = false;
        try {
            co_await startBuild(job.id);
            building = true;
            cancel_.throwIfCancelled();  // quit() came while the start was being written
            buildingJob_ = job.id;
            package = co_await build(*work / "received.pdf", job.title, *work);
        } catch (...) {
            failure = std::current_exception();
        }
        buildingJob_.reset();
        // Nor a build the quit met: the end of a worker the logout stopped says nothing of the PDF.
        const auto worker = workerFailure(failure);
        const bool counted = !cancel_.isCancelled() &&
                             (worker == PdfWorkerError::Kind::crashed || worker == PdfWorkerError::Kind::deadline);
        if (building && !counted) co_await endBuild(job.id);
    }
    if (!failure) {
        if (cancel_.isCancelled()) co_return JobEnd::cancelled;
        uploadStart = now_();
        try {
            uploaded = co_await upload(*package, job.id);
        } catch (const JobFailure& jobFailure) {
            failure = jobFailure.error;
        }
    }
    if (failure) {
        // Whatever fails once the quit has begun fails for the quit (a worker or a transfer the
        // logout stopped), not for the job: it stays at the daemon for the next run, unannounced.
        if (cancel_.isCancelled()) {
            if (!isCancellation(failure)) {
                writeWithError(log_, bridgeLog, "Job left at the daemon by the quit id=" + job.id, failure);
            }
            co_return JobEnd::cancelled;
        }
        if (isPassing(failure)) {
            keep(job, failure);
            co_return JobEnd::kept;
        }
        if (workerFailure(failure) == PdfWorkerError::Kind::terminated) {
            // Ended from outside, as at a logout before the application hears of it: tried again
            // by a later pass, quietly and without counting against the PDF.
            writeWithError(log_, bridgeLog, "Job kept at the daemon: the PDF worker was ended from outside id=" + job.id,
                           failure);
            co_return JobEnd::kept;
        }
        if (workerFailure(failure)) {
            // The worker crashed or missed its deadline, which a loaded machine may cause: tried
            // once more on a later pass, quietly; the second such failure discards the job.
            if (journal_.buildStarts(job.id) < maxBuildStarts) {
                writeWithError(log_, bridgeLog, "Job kept at the daemon after a failure of the PDF worker id=" + job.id,
                               failure);
                co_return JobEnd::kept;
            }
            writeWithError(log_, bridgeLog, "PDF worker failed again id=" + job.id, failure);
            co_await journal_.setBuildStarts(job.id, 0);
            failure = std::make_exception_ptr(DocumentPackageError::unreadablePDF());
        }
        if (copyFailed) {
            if (++copyFailures_[job.id] < maxCopyFailures) {
                keep(job, failure);
                co_return JobEnd::kept;
            }
            log_.write(bridgeLog, "Job could not be copied from the daemon in " + std::to_string(maxCopyFailures) +
                                      " passes id=" + job.id);
        }
        fail(job, failure);
        co_return JobEnd::over;
    }
    if (uploaded == UploadEnd::cancelled) co_return JobEnd::cancelled;
    if (uploaded == UploadEnd::discarded) {
        log_.write(bridgeLog, "Job discarded during re-sign-in id=" + job.id);
        co_return JobEnd::over;
    }

    const auto end = now_();
    const int pageCount = static_cast<int>(package->properties.pageCount);
    analytics_.log(AnalyticsEvent::printSent(pageCount, secondsBetween(uploadStart, end),
                                             secondsBetween(job.receivedAt, end),
                                             job.title == PavluneConstants::testPrintTitle()));
    environment_.recordUploaded(package->documentID, pageCount, package->properties.createdTime);
    environment_.markPrintSucceeded();
    log_.write(bridgeLog, "Job uploaded id=" + job.id + " docID=" + std::to_string(package->documentID) +
                              " pages=" + std::to_string(pageCount));
    environment_.notify(L("印刷が完了しました"), L("「%@」をパヴルンに送信しました。", {package->properties.title}));
    co_return JobEnd::over;
}

QCoro::Task<bool> PrintJobProcessor::ensureTermsAccepted() {
    const bool stored = co_await hasStoredTokens();
    if (stored) co_return true;
    if (cancel_.isCancelled()) co_return false;
    if (environment_.hasAnyEulaAgreement()) co_return true;
    co_return co_await environment_.askEulaAgreementBeforeSignIn();
}

QCoro::Task<bool> PrintJobProcessor::ensureSignedIn() {
    const bool stored = co_await hasStoredTokens();
    if (stored) co_return true;
    if (cancel_.isCancelled()) co_return false;
    co_return co_await environment_.signInForPrint();
}

// The keyring's first read may wait for the user to unlock it: the job waits, the window never.
QCoro::Task<bool> PrintJobProcessor::hasStoredTokens() {
    // Named first: g++ 12 destroys twice a temporary handed to a coroutine in co_await.
    QCoro::Task<std::optional<AuthTokens>> reading = api_.loadTokens(cancel_);
    std::optional<AuthTokens> tokens;
    try {
        tokens = co_await std::move(reading);
    } catch (const CancellationError&) {
        co_return false;
    }
    co_return tokens.has_value();
}

QCoro::Task<DocumentPackage> PrintJobProcessor::build(fs::path pdf, std::string title, fs::path work) {
    QCoro::Task<DocumentPackage> building = DocumentPackage::build(std::move(pdf), std::move(title), std::move(work), now_(), pdfWork_());
    co_return co_await std::move(building);
}

QCoro::Task<PrintJobProcessor::UploadEnd> PrintJobProcessor::upload(const DocumentPackage& package,
                                                                      std::string jobID) {
    const std::string documentID = std::to_string(package.documentID);
    const std::optional<std::string> previousAccount = api_.currentAccountID();
    DocumentUploader::FileVersions versions;
    // An error of the status line is the environment's, not the upload's: kept aside and
    // rethrown once the uploader is done.
    std::exception_ptr progressError;
    // Reports arrive on the main thread, inside the uploader's own calls; named first, as g++ 12
    // destroys twice a temporary handed to a coroutine in co_await.
    std::function<void(DocumentUploader::Progress)> onProgress = [this, &progressError](
                                                                      DocumentUploader::Progress progress) {
        if (progressError) return;
        try {
            const int percent = progress.total > 0 ? progress.completed * 100 / progress.total : 0;
            environment_.setActivity(L("サーバーに送信中") + " " + std::to_string(percent) + "%");
        } catch (...) {
            progressError = std::current_exception();
        }
    };
    // The property JSON is stored: the service holds the document, so the job must never be
    // uploaded again, even if the application ends before the push.
    std::function<QCoro::Task<>()> onStored = [this, jobID]() -> QCoro::Task<> { co_await journal_.remember(jobID); };
    bool retryAllowed = true;
    for (;;) {
        environment_.setActivity(L("サーバーに送信中"));
        std::exception_ptr failure;
        bool expired = false;
        try {
            co_await uploader_.upload(package, versions, onProgress, cancel_, onStored);
        } catch (const APIError& error) {
            expired = error.kind() == APIError::Kind::reauthenticationRequired && retryAllowed;
            if (!expired) failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (progressError) std::rethrow_exception(progressError);
        if (failure) throw JobFailure{failure};
        if (!expired) co_return UploadEnd::uploaded;

        log_.write(authLog, "Authentication expired during upload. Asking to sign in again docID=" + documentID);
        environment_.handleAuthError(std::make_exception_ptr(APIError::reauthenticationRequired()));
        environment_.setActivity(L("サインインを待っています"));
        const ReSignInResult result = co_await signInAgain(previousAccount);
        if (cancel_.isCancelled()) co_return UploadEnd::cancelled;
        if (result == ReSignInResult::cancelled) {
            discard(AnalyticsEvent::DiscardReason::signInCanceled);
            co_return UploadEnd::discarded;
        }
        // Versions stored under another account do not belong to this one.
        if (result == ReSignInResult::otherAccount) versions = DocumentUploader::FileVersions();
        log_.write(authLog, "Signed in again. Retrying the interrupted upload once docID=" + documentID);
        retryAllowed = false;
    }
}

QCoro::Task<PrintJobProcessor::ReSignInResult> PrintJobProcessor::signInAgain(
    std::optional<std::string> previousAccount) {
    if (!co_await ensureSignedIn() || cancel_.isCancelled()) co_return ReSignInResult::cancelled;
    const std::optional<std::string> account = api_.currentAccountID();
    if (account == previousAccount) co_return ReSignInResult::sameAccount;
    log_.write(authLog, "Signed in with a different account during the job. Checking the new account");
    if (environment_.isSetupGuideInProgress()) co_return ReSignInResult::otherAccount;
    if (co_await environment_.ensureTermsAcceptedForAccount()) co_return ReSignInResult::otherAccount;
    log_.write(bridgeLog, "Terms not accepted for the new account");
    co_return ReSignInResult::cancelled;
}

void PrintJobProcessor::discard(AnalyticsEvent::DiscardReason reason) {
    analytics_.log(AnalyticsEvent::printDiscarded(reason));
}

void PrintJobProcessor::fail(const ReceivedJob& job, std::exception_ptr error) {
    writeWithError(log_, bridgeLog, "Job failed and discarded id=" + job.id, error);
    discard(AnalyticsEvent::DiscardReason::uploadFailed);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        analytics_.logError(AnalyticsErrorContext::printUpload, e);
    } catch (...) {
    }
    environment_.handleAuthError(error);
    environment_.notify(L("パヴルン"), L("サーバーへの送信に失敗したため、この印刷データは破棄しました。"));
}

std::optional<fs::path> PrintJobProcessor::workFolder(const std::string& jobID) const {
    if (!isSafePathComponent(jobID)) return std::nullopt;
    return workRoot_ / jobID;
}

void PrintJobProcessor::removeWorkFolder(const std::string& jobID) const {
    if (const auto work = workFolder(jobID)) {
        std::error_code ignored;
        fs::remove_all(*work, ignored);
    }
}

void PrintJobProcessor::sweepWorkRoot(const std::set<std::string>& listed) const {
    std::error_code error;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(workRoot_, error), end; !error && it != end; it.increment(error)) {
        if (listed.count(it->path().filename().string()) == 0) stale.push_back(it->path());
    }
    // Each is a direct entry of the work root; remove_all removes a link itself, not its target.
    for (const fs::path& path : stale) fs::remove_all(path, error);
}

void PrintJobProcessor::keep(const ReceivedJob& job, std::exception_ptr error) {
    writeWithError(log_, bridgeLog, "Job kept at the daemon for a later pass id=" + job.id, error);
    // One notice for the job, however many passes it waits.
    if (keptNoticeIDs_.insert(job.id).second) {
        environment_.notify(L("パヴルン"), L("印刷データを今は処理できなかったため、プリンターに残しました。あとでもう一度送信します。"));
    }
}

QCoro::Task<> PrintJobProcessor::startBuild(std::string jobID) {
    const int starts = journal_.buildStarts(jobID);
    if (starts >= maxBuildStarts) {
        // Twice the application ended during this job's build: its PDF is taken as unreadable.
        co_await journal_.setBuildStarts(jobID, 0);
        throw DocumentPackageError::unreadablePDF();
    }
    co_await journal_.setBuildStarts(jobID, starts + 1);
}

QCoro::Task<> PrintJobProcessor::endBuild(std::string jobID) { co_await journal_.setBuildStarts(jobID, 0); }

void PrintJobProcessor::clearActivityAfterError() noexcept {
    try {
        environment_.setActivity(std::nullopt);
    } catch (...) {
        // The environment is failing already; the next pass sets the line again.
    }
}

}  // namespace pavlune
