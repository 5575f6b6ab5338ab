#include "print/PrintJobProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <variant>
#include <vector>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "APIError.h"
#include "ApplicationFolders.h"
#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "Localization.h"
#include "PathSafety.h"
#include "PavluneConstants.h"
#include "UniqueFd.h"
#include "async/CancellationError.h"

namespace pavlune {

namespace fs = std::filesystem;

namespace {

constexpr const char* bridgeLog = "bridge.log";
constexpr const char* authLog = "auth.log";
constexpr std::size_t maxJournalBytes = 4 * 1024 * 1024;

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

}  // namespace

PrintJobProcessor::PrintJobProcessor(PrintJobEnvironment& environment, PrintJobSource& source, APIClient& api,
                                     DocumentUploader& uploader, fs::path workRoot, DiagnosticLog& log,
                                     AppAnalytics& analytics, Clock now)
    : environment_(environment),
      source_(source),
      api_(api),
      uploader_(uploader),
      workRoot_(std::move(workRoot)),
      log_(log),
      analytics_(analytics),
      now_(std::move(now)) {}

PrintJobProcessor::~PrintJobProcessor() = default;

fs::path PrintJobProcessor::defaultWorkRoot() { return ApplicationFolders::cache() / "Jobs"; }

fs::path PrintJobProcessor::journalPath(const fs::path& workRoot) {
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

QCoro::Task<> PrintJobProcessor::run() {
    rerunRequested_ = false;
    co_await drainQueue();
    while (rerunRequested_ && !cancel_.isCancelled()) {
        rerunRequested_ = false;
        co_await drainQueue();
    }
    running_ = false;
}

QCoro::Task<> PrintJobProcessor::drainQueue() {
    loadJournal();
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
    // A remembered job the source no longer lists was finished or purged there.
    bool forgotten = false;
    for (auto it = finishedJobIDs_.begin(); it != finishedJobIDs_.end();) {
        if (ids.count(*it) == 0) {
            it = finishedJobIDs_.erase(it);
            forgotten = true;
        } else {
            ++it;
        }
    }
    if (forgotten) saveJournal();
    sweepWorkRoot(ids);

    for (const ReceivedJob& job : jobs) {
        if (cancel_.isCancelled()) co_return;
        if (finishedJobIDs_.count(job.id) != 0) {
            removeWorkFolder(job.id);  // left by a run that ended before finishing it
            co_await finish(job.id);
        } else if (co_await process(job) == JobEnd::cancelled) {
            co_return;
        }
    }
}

QCoro::Task<PrintJobProcessor::JobEnd> PrintJobProcessor::process(ReceivedJob job) {
    log_.write(bridgeLog, "Processing job id=" + job.id + " bytes=" + std::to_string(job.documentBytes));
    const JobEnd end = co_await handle(job);
    removeWorkFolder(job.id);
    if (end == JobEnd::over) {
        remember(job.id);
        co_await finish(job.id);
    }
    environment_.setActivity(std::nullopt);
    co_return end;
}

QCoro::Task<> PrintJobProcessor::finish(std::string jobID) {
    try {
        co_await source_.finishJob(jobID);
        forget(jobID);
    } catch (const std::exception& error) {
        log_.write(bridgeLog, "Cannot remove the finished job from the daemon. Will retry id=" + jobID, &error);
    }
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

    const bool guideOpen = environment_.isSetupGuideInProgress();
    if (guideOpen) {
        log_.write(bridgeLog, "Terms check skipped while the setup guide is open");
    } else if (!ensureTermsAccepted()) {
        log_.write(bridgeLog, "Job discarded: terms not accepted");
        discard(AnalyticsEvent::DiscardReason::eulaDeclined);
        co_return JobEnd::over;
    }
    if (!co_await ensureSignedIn()) {
        log_.write(bridgeLog, "Job discarded: sign-in cancelled");
        discard(AnalyticsEvent::DiscardReason::signInCanceled);
        co_return JobEnd::over;
    }
    if (!guideOpen && !co_await environment_.ensureTermsAcceptedForAccount()) {
        log_.write(bridgeLog, "Job discarded: terms not accepted for this account");
        discard(AnalyticsEvent::DiscardReason::eulaDeclined);
        co_return JobEnd::over;
    }

    std::optional<DocumentPackage> package;
    std::chrono::system_clock::time_point uploadStart;
    bool uploaded = false;
    std::exception_ptr failure;
    try {
        environment_.setActivity(L("印刷データを受信しています。"));
        const std::optional<fs::path> work = workFolder(job.id);
        // An id that is not one path component is never joined to the work root.
        if (!work) throw SystemError(EINVAL, "job identifier is not a file name");
        cancel_.throwIfCancelled();
        removeWorkFolder(job.id);  // left by an earlier run that ended mid-job
        fs::create_directories(workRoot_.parent_path());
        if (::mkdir(workRoot_.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError(errno, "work root");
        if (::mkdir(work->c_str(), 0700) != 0) throw SystemError(errno, "work folder");

        co_await source_.copyDocument(job.id, *work / "received.pdf");
        cancel_.throwIfCancelled();

        environment_.setActivity(L("パヴルン用のデータを作成しています。"));
        package = co_await build(*work / "received.pdf", job.title, *work);
        cancel_.throwIfCancelled();

        uploadStart = now_();
        uploaded = co_await upload(*package, job.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Cancellation is the application quitting, not a failed job: it is left to the next run.
        if (cancel_.isCancelled()) {
            try {
                std::rethrow_exception(failure);
            } catch (const CancellationError&) {
                co_return JobEnd::cancelled;
            } catch (...) {
            }
        }
        fail(job, failure);
        co_return JobEnd::over;
    }
    if (!uploaded) {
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

bool PrintJobProcessor::ensureTermsAccepted() {
    if (api_.isSignedIn()) return true;
    if (environment_.hasAnyEulaAgreement()) return true;
    return environment_.askEulaAgreementBeforeSignIn();
}

QCoro::Task<bool> PrintJobProcessor::ensureSignedIn() {
    if (api_.isSignedIn()) co_return true;
    co_return co_await environment_.signInForPrint();
}

QCoro::Task<DocumentPackage> PrintJobProcessor::build(fs::path pdf, std::string title, fs::path work) {
    using Outcome = std::variant<DocumentPackage, std::exception_ptr>;
    const auto now = now_();
    // The builder is CPU work: it runs on the pool, its failure carried back as a value.
    QFuture<Outcome> future = QtConcurrent::run([pdf, title, work, now]() -> Outcome {
        try {
            return DocumentPackage::build(pdf, title, work, now);
        } catch (...) {
            return std::current_exception();
        }
    });
    Outcome outcome = co_await future;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    co_return std::move(std::get<DocumentPackage>(outcome));
}

QCoro::Task<bool> PrintJobProcessor::upload(const DocumentPackage& package, std::string jobID) {
    const std::string documentID = std::to_string(package.documentID);
    const std::optional<std::string> previousAccount = api_.currentAccountID();
    DocumentUploader::FileVersions versions;
    // Reports arrive on the main thread; named first, as g++ 12 destroys twice a temporary handed
    // to a coroutine in co_await.
    std::function<void(DocumentUploader::Progress)> onProgress = [this, jobID](DocumentUploader::Progress progress) {
        const int percent = progress.total > 0 ? progress.completed * 100 / progress.total : 0;
        environment_.setActivity(L("サーバーに送信中") + " " + std::to_string(percent) + "%");
        // The property JSON is stored: the service holds the document, so the job must never be
        // uploaded again, even if the application ends before the push.
        if (progress.total > 0 && progress.completed == progress.total) remember(jobID);
    };
    bool retryAllowed = true;
    for (;;) {
        environment_.setActivity(L("サーバーに送信中"));
        try {
            co_await uploader_.upload(package, versions, onProgress, cancel_);
            co_return true;
        } catch (const APIError& error) {
            if (error.kind() != APIError::Kind::reauthenticationRequired || !retryAllowed) throw;
            // The sign-in expired: asked again below, outside the handler.
        }

        log_.write(authLog, "Authentication expired during upload. Asking to sign in again docID=" + documentID);
        environment_.handleAuthError(std::make_exception_ptr(APIError::reauthenticationRequired()));
        environment_.setActivity(L("サインインを待っています"));
        const ReSignInResult result = co_await signInAgain(previousAccount);
        cancel_.throwIfCancelled();
        if (result == ReSignInResult::cancelled) {
            discard(AnalyticsEvent::DiscardReason::signInCanceled);
            co_return false;
        }
        // Versions stored under another account do not belong to this one.
        if (result == ReSignInResult::otherAccount) versions = DocumentUploader::FileVersions();
        log_.write(authLog, "Signed in again. Retrying the interrupted upload once docID=" + documentID);
        retryAllowed = false;
    }
}

QCoro::Task<PrintJobProcessor::ReSignInResult> PrintJobProcessor::signInAgain(
    std::optional<std::string> previousAccount) {
    if (!co_await ensureSignedIn()) co_return ReSignInResult::cancelled;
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

void PrintJobProcessor::loadJournal() {
    if (journalLoaded_) return;
    journalLoaded_ = true;
    const fs::path path = journalPath(workRoot_);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return;
    try {
        const Json journal = json::parse(readAll(fd.get(), maxJournalBytes, "print journal"), json::TopLevel::object);
        for (const Json& id : journal.at("finishedJobIDs")) finishedJobIDs_.insert(id.get<std::string>());
    } catch (const std::exception& error) {
        // A damaged journal reads as empty: its jobs are then done again.
        finishedJobIDs_.clear();
        log_.write(bridgeLog, "Cannot read the print journal", &error);
    }
}

void PrintJobProcessor::remember(const std::string& jobID) {
    if (finishedJobIDs_.insert(jobID).second) saveJournal();
}

void PrintJobProcessor::forget(const std::string& jobID) {
    if (finishedJobIDs_.erase(jobID) != 0) saveJournal();
}

void PrintJobProcessor::saveJournal() {
    try {
        const fs::path path = journalPath(workRoot_);
        fs::create_directories(path.parent_path());
        Json ids = Json::array();
        for (const std::string& id : finishedJobIDs_) ids.push_back(id);
        writeFileAtomically(path, Json{{"finishedJobIDs", ids}}.dump(), 0600);
    } catch (const std::exception& error) {
        log_.write(bridgeLog, "Cannot write the print journal", &error);
    }
}

}  // namespace pavlune
