#pragma once

// The application's end of one PDF worker: one program, started on first use and kept between
// requests, that opens PDFs from outside under limits on memory, CPU and time. The application
// owns the clock: a worker that crashes, exceeds a limit or misses its deadline is killed, the
// request fails with PdfWorkerError, and the next request starts a new worker. A worker that
// ended before it took a request (killed from outside while idle) is replaced and the request
// sent again; a new one that does so could not start. The application reaches its workers
// through PdfWorkerQueue, whose threads are the only ones that wait on them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Error.h"
#include "Json.h"
#include "PdfWorkerProtocol.h"
#include "UniqueFd.h"

namespace pavlune {

// The worker failed, not the PDF.
class PdfWorkerError : public Error {
public:
    enum class Kind {
        unavailable,    // the worker program could not be started
        crashed,        // it died or broke the channel
        limitExceeded,  // memory or CPU ran out
        deadline,       // no answer in time
        terminated,     // ended by SIGTERM, SIGINT or SIGHUP from outside (a logout, a kill)
    };
    PdfWorkerError(Kind kind, const std::string& detail);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The worker answered that it could not do the request.
class PdfWorkerRefusal : public std::runtime_error {
public:
    explicit PdfWorkerRefusal(PdfWorkerProtocol::Failure failure);
    const PdfWorkerProtocol::Failure& failure() const noexcept { return failure_; }

private:
    PdfWorkerProtocol::Failure failure_;
};

class PdfWorkerClient {
public:
    struct Options {
        std::filesystem::path program = defaultProgram();
        PdfWorkerProtocol::Limits limits;
        // Tests: called with the worker's pid once a request is written, before its answer is read.
        std::function<void(pid_t)> requestSent;
        // How far below the application's the worker's CPU priority is (nice steps).
        int lowerPriority = 0;
    };
    using RenderedContent = PdfWorkerProtocol::RenderedContent;

    explicit PdfWorkerClient(Options options);
    ~PdfWorkerClient();
    PdfWorkerClient(const PdfWorkerClient&) = delete;
    PdfWorkerClient& operator=(const PdfWorkerClient&) = delete;

    // $PAVLUNE_PDF_WORKER when set, else the installed program, else the one in the build tree.
    static std::filesystem::path defaultProgram();

    // Each sends one request and waits for its answer; thread-safe, served one at a time. Its CPU
    // time and deadline follow the size of the files read and the pages the worker reports done
    // (PdfWorkerProtocol::Limits), the deadline counting no more than `pages` a pass. Each throws
    // PdfWorkerError, and PdfWorkerRefusal with the worker's reason when it could not do the request.
    std::int64_t countPages(const std::filesystem::path& pdf);
    PdfWorkerProtocol::PackageReply buildPackagePages(const std::filesystem::path& root, std::int64_t pages);
    // Nothing when the fitted page is less than a pixel.
    std::optional<RenderedContent> renderContentPage(const PdfWorkerProtocol::RenderRequest& request);
    void exportDocument(const PdfWorkerProtocol::ExportRequest& request, std::int64_t pages);
    // The finished page's bytes.
    std::string finishTestPage(const std::filesystem::path& pdf);

    // Ends the running worker; the next request starts one with these options (tests, drivers).
    void setOptions(Options options);
    // The running worker's process id, or 0 (for tests).
    pid_t pid() const;
    // Ends the worker (it is started again by the next request).
    void stop();

private:
    // The worker ended before it took the whole request.
    struct NotTaken {
        std::string what;
    };
    struct Answer {
        Json header;
        std::string image;  // the raw frame when the header says "image": true
    };
    // One request with its files and the limits for `pages` pages and the bytes of the files it
    // reads; a failure the worker answered is thrown as PdfWorkerRefusal.
    Answer call(PdfWorkerProtocol::Outgoing request, std::int64_t pages);
    Answer exchange(const PdfWorkerProtocol::Outgoing& request, PdfWorkerProtocol::RequestDeadline deadline);
    void start();
    [[noreturn]] void fail(PdfWorkerError::Kind kind, const std::string& detail);
    void reap(bool kill);

    Options options_;
    mutable std::mutex mutex_;
    pid_t pid_ = 0;
    int lastStatus_ = 0;
    UniqueFd channel_;
};

}  // namespace pavlune
