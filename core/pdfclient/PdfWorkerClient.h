#pragma once

// The application's end of the PDF worker: one program, started on first use and kept between
// requests, that opens PDFs from outside under limits on memory, CPU and time. The application
// owns the clock: a worker that crashes, exceeds a limit or misses its deadline is killed, the
// request fails with PdfWorkerError, and the next request starts a new worker.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "Error.h"
#include "Json.h"
#include "UniqueFd.h"

namespace pavlune::pdf {

class PdfWorkerError : public Error {
public:
    enum class Kind {
        unavailable,    // the worker program could not be started
        crashed,        // it died or broke the channel
        limitExceeded,  // memory or CPU ran out
        deadline,       // no answer in time
    };
    PdfWorkerError(Kind kind, const std::string& detail);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

struct PdfWorkerLimits {
    // Set in the worker before it reads a byte.
    std::uint64_t addressSpaceBytes = std::uint64_t{2} << 30;
    // CPU seconds for one request: a fixed allowance plus one per page of work, capped.
    double cpuBaseSeconds = 10;
    double cpuPerPageSeconds = 0.1;
    double cpuCapSeconds = 60;
    // The wall-clock deadline: this many times the CPU allowance, plus a fixed margin.
    double wallFactor = 2;
    double wallMarginSeconds = 10;

    double cpuSeconds(std::int64_t pages) const;
    std::int64_t wallMs(std::int64_t pages) const;
};

class PdfWorker {
public:
    struct Options {
        std::filesystem::path program = defaultProgram();
        PdfWorkerLimits limits;
    };
    struct Reply {
        Json header;
        std::string image;  // raw bytes when the header says "image": true
    };

    explicit PdfWorker(Options options);
    ~PdfWorker();
    PdfWorker(const PdfWorker&) = delete;
    PdfWorker& operator=(const PdfWorker&) = delete;

    // The process's one worker, with the default limits.
    static PdfWorker& shared();
    // $PAVLUNE_PDF_WORKER when set, else the installed program, else the one in the build tree.
    static std::filesystem::path defaultProgram();

    // Sends one request with the limits for `pages` pages of work and waits for its reply.
    // Thread-safe; requests are served one at a time. Throws PdfWorkerError.
    Reply call(const Json& request, std::int64_t pages = 1);

    // Ends the running worker; the next request starts one with these options (tests, drivers).
    void setOptions(Options options);
    // The running worker's process id, or 0 (for tests).
    pid_t pid() const;
    // Ends the worker (it is started again by the next request).
    void stop();

private:
    void start();
    [[noreturn]] void fail(PdfWorkerError::Kind kind, const std::string& detail);
    void reap(bool kill);

    Options options_;
    mutable std::mutex mutex_;
    pid_t pid_ = 0;
    int lastStatus_ = 0;
    UniqueFd channel_;
};

}  // namespace pavlune::pdf
