// The PDF worker: opens PDFs from outside for the application, one request at a time over the
// channel it was given, under limits and confined before it reads a byte. Never started by hand.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "DiagnosticLog.h"
#include "Json.h"
#include "PdfWorkerChannel.h"
#include "PdfWorkerProtocol.h"
#include "WorkerConfinement.h"
#include "WorkerLimits.h"
#include "WorkerRequests.h"

#if defined(__SANITIZE_ADDRESS__)
// The memory bound of a sanitised build, where an address-space limit cannot be used.
extern "C" const char* __asan_default_options() {
    return "hard_rss_limit_mb=2048:malloc_limit_mb=2048:detect_leaks=0:handle_abort=1";
}
#endif

#if defined(PAVLUNE_PDF_WORKER_PROBE)
namespace pavlune::worker {
// The test build's request that tries what the confinement denies (tests/WorkerProbe.cpp).
Answer probe(const Json& request, const std::vector<UniqueFd>& descriptors);
}  // namespace pavlune::worker
#endif

namespace {

// Memory that ran out outside a request's own handling ends the worker as its limit, not as a
// fault of its code; anything else still aborts.
[[noreturn]] void terminated() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            std::_Exit(pavlune::PdfWorkerProtocol::outOfMemoryExit);
        } catch (...) {
        }
    }
    std::abort();
}

// Log entries made while a request ran, handed to the application with its answer.
std::mutex logMutex;
pavlune::Json pendingLog = pavlune::Json::array();

pavlune::Json takeLog() {
    std::lock_guard lock(logMutex);
    return std::exchange(pendingLog, pavlune::Json::array());
}

}  // namespace

int main(int argc, char** argv) {
    namespace protocol = pavlune::PdfWorkerProtocol;
    const auto limits = protocol::StartArguments::parse(argc, argv);
    if (!limits) {
        std::fputs("pavlune-pdf-worker: started by the application only\n", stderr);
        return 2;
    }
    std::set_terminate(terminated);
    if (!pavlune::worker::applyStartLimits(*limits)) return 3;
    // A write past a file-size limit is an error to report (EFBIG), not the worker's end.
    std::signal(SIGXFSZ, SIG_IGN);
    pavlune::DiagnosticLog::app().forwardTo([](std::string_view file, std::string entry) {
        std::lock_guard lock(logMutex);
        pendingLog.push_back(pavlune::Json::array({std::string(file), std::move(entry)}));
    });
    pavlune::worker::Confinement confinement;
    try {
        confinement = pavlune::worker::confine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pavlune-pdf-worker: cannot confine itself: %s\n", e.what());
        return 6;
    }
    bool first = true;

    for (;;) {
        std::optional<std::string> frame;
        std::vector<pavlune::UniqueFd> descriptors;
        try {
            frame = protocol::readFrame(limits->channel, protocol::maxHeaderBytes, std::nullopt, &descriptors);
        } catch (const std::exception&) {
            return 4;
        }
        if (!frame) return 0;  // the application closed the channel
        pavlune::worker::Answer answer;
        try {
            const pavlune::Json request = pavlune::json::parse(*frame, pavlune::json::TopLevel::object);
            pavlune::worker::CpuAllowance allowance;
            allowance.base = request.value(protocol::keyCpuSeconds, 1.0);
            allowance.perPage = request.value(protocol::keyCpuPerPage, 0.0);
            allowance.pageMost = request.value(protocol::keyCpuPageMost, 0.0);
            allowance.cap = static_cast<double>(limits->cpuCapSeconds);
            // The application's deadline follows the same pages. A channel that cannot take a
            // progress frame has no one left to answer.
            const int channel = limits->channel;
            pavlune::worker::beginRequest(allowance, [channel](int pass, std::int64_t done) {
                try {
                    protocol::writeFrame(channel, pavlune::json::dump(protocol::progressFrame(pass, done)));
                } catch (const std::exception&) {
                    std::_Exit(5);
                }
            });
#if defined(PAVLUNE_PDF_WORKER_PROBE)
            if (request.value(protocol::keyOp, std::string()) == "probe") {
                answer = pavlune::worker::probe(request, descriptors);
            } else
#endif
                answer = pavlune::worker::handle(request, descriptors);
        } catch (const std::bad_alloc&) {
            answer.header = protocol::toJson(protocol::Failure{protocol::FailureKind::memory, 0, {}});
        } catch (const std::exception& e) {
            answer.header = protocol::toJson(protocol::Failure{protocol::FailureKind::request, 0, e.what()});
        }
        pavlune::worker::endRequest();
        descriptors.clear();
        try {
            if (!answer.image.empty()) answer.header[protocol::keyImage] = true;
            if (pavlune::Json log = takeLog(); !log.empty()) answer.header[protocol::keyLog] = std::move(log);
            if (first && !confinement.unconfined.empty()) {
                answer.header[protocol::keyUnconfined] = confinement.unconfined;
            }
            first = false;
            protocol::writeFrame(limits->channel, pavlune::json::dump(answer.header));
            if (!answer.image.empty()) protocol::writeFrame(limits->channel, answer.image);
        } catch (const std::exception&) {
            return 5;
        }
    }
}
