// The PDF worker: opens PDFs from outside for the application, one request at a time over the
// channel it was given, under limits set before it reads a byte. Never started by hand.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "Json.h"
#include "PdfWorkerChannel.h"
#include "PdfWorkerProtocol.h"
#include "WorkerLimits.h"
#include "WorkerRequests.h"

#if defined(__SANITIZE_ADDRESS__)
// The memory bound of a sanitised build, where an address-space limit cannot be used.
extern "C" const char* __asan_default_options() {
    return "hard_rss_limit_mb=2048:malloc_limit_mb=2048:detect_leaks=0:handle_abort=1";
}
#endif

int main(int argc, char** argv) {
    namespace protocol = pavlune::PdfWorkerProtocol;
    const auto limits = protocol::StartArguments::parse(argc, argv);
    if (!limits) {
        std::fputs("pavlune-pdf-worker: started by the application only\n", stderr);
        return 2;
    }
    if (!pavlune::worker::applyStartLimits(*limits)) return 3;
    // A write past a file-size limit is an error to report (EFBIG), not the worker's end.
    std::signal(SIGXFSZ, SIG_IGN);

    for (;;) {
        std::optional<std::string> frame;
        try {
            frame = protocol::readFrame(limits->channel, protocol::maxHeaderBytes);
        } catch (const std::exception&) {
            return 4;
        }
        if (!frame) return 0;  // the application closed the channel
        pavlune::worker::Answer answer;
        try {
            const pavlune::Json request = pavlune::json::parse(*frame, pavlune::json::TopLevel::object);
            pavlune::worker::allowCpuSeconds(request.value(protocol::keyCpuSeconds, 1.0), limits->cpuCapSeconds);
            answer = pavlune::worker::handle(request);
        } catch (const std::bad_alloc&) {
            answer.header = protocol::toJson(protocol::Failure{protocol::FailureKind::memory, 0, {}});
        } catch (const std::exception& e) {
            answer.header = protocol::toJson(protocol::Failure{protocol::FailureKind::request, 0, e.what()});
        }
        try {
            if (!answer.image.empty()) answer.header[protocol::keyImage] = true;
            protocol::writeFrame(limits->channel, pavlune::json::dump(answer.header));
            if (!answer.image.empty()) protocol::writeFrame(limits->channel, answer.image);
        } catch (const std::exception&) {
            return 5;
        }
    }
}
