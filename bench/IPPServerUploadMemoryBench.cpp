// Peak memory of the process while the IPP server streams a document to disk: a 200 MB document
// against a 2 MB reference, each in chunked coding (as the scheduler sends) and with a
// Content-Length. The growth must stay under 2 MB: the document is never held in memory.

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "IPPServerHarness.h"
#include "ProcessMemory.h"

using namespace pavlune;
using namespace pavlune::testkit;

namespace {

long maxRSSKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sends a Print-Job with `size` document bytes from one fixed buffer; returns the status.
int upload(ServerHarness& harness, std::size_t size, bool chunked) {
    static const std::string block(65'536, 'd');
    const std::string message = ippBytes(ippRequest(IPPOperation::printJob));
    LoopbackClient client(harness.port);
    char line[64];
    if (chunked) {
        client.send("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n");
        std::snprintf(line, sizeof line, "%zx\r\n", message.size());
        client.send(line + message + "\r\n");
    } else {
        std::snprintf(line, sizeof line, "%zu", message.size() + size);
        client.send(std::string("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: ") + line +
                    "\r\n\r\n" + message);
    }
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t n = std::min(block.size(), size - sent);
        if (chunked) {
            std::snprintf(line, sizeof line, "%zx\r\n", n);
            client.send(line);
        }
        client.send(std::string_view(block).substr(0, n));
        if (chunked) client.send("\r\n");
        sent += n;
    }
    if (chunked) client.send("0\r\n\r\n");
    const std::optional<ClientResponse> response = client.readResponse(std::chrono::milliseconds(600'000));
    return response ? response->status : 0;
}

}  // namespace

int main() {
    ServerHarness harness;
    harness.handler->documentsAccepted = true;
    harness.handler->keepsDocumentBytes = false;
    harness.start();
    upload(harness, 1'000'000, true);  // warm up: buffers, threads, first file

    bool ok = true;
    for (const bool chunked : {true, false}) {
        bench::resetPeak();
        const int smallStatus = upload(harness, 2'000'000, chunked);
        const long smallPeak = bench::peakKiB();
        const long smallMax = maxRSSKB();
        bench::resetPeak();
        const int largeStatus = upload(harness, 200'000'000, chunked);
        const long largePeak = bench::peakKiB();
        const long largeMax = maxRSSKB();
        const std::uintmax_t documentBytes = harness.handler->seen().back().documentSize;
        std::printf("%s body: 2 MB document status %d, peak %ld kB (ru_maxrss %ld kB); 200 MB document status %d, "
                    "peak %ld kB (ru_maxrss %ld kB); growth %ld kB; handler saw %ju bytes\n",
                    chunked ? "chunked" : "Content-Length", smallStatus, smallPeak, smallMax, largeStatus, largePeak,
                    largeMax, largePeak - smallPeak, documentBytes);
        ok = ok && smallStatus == 200 && largeStatus == 200 && largePeak - smallPeak < 2048;
    }
    std::printf("%s: a 200 MB document raises the peak by under 2 MB over a 2 MB one\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
