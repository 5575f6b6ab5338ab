// CPU time the IPP server spends on a hostile request: an IPP part that never ends, sent as
// chunks of one byte each, until the 4 MiB limit refuses it. The reference is the same part in
// 64 KiB chunks, and an estimate of what decoding the part again after every piece would cost.

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "IPPDecoder.h"
#include "IPPServerHarness.h"

using namespace pavlune;
using namespace pavlune::testkit;

namespace {

double threadSeconds(pthread_t thread) {
    clockid_t clock{};
    pthread_getcpuclockid(thread, &clock);
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Attributes of 60,000-byte texts, one after another, without the end-of-attributes tag.
std::string endlessPart(std::size_t atLeast) {
    std::string part = ippBytes(ippRequest(IPPOperation::printJob));
    part.pop_back();
    const std::string value(60'000, 'v');
    while (part.size() <= atLeast) {
        part += '\x41';
        part += std::string("\x00\x04", 2) + "name";
        part += static_cast<char>(value.size() >> 8);
        part += static_cast<char>(value.size() & 0xFF);
        part += value;
    }
    return part;
}

struct Outcome {
    double serverCPUSeconds = 0;
    double wallSeconds = 0;
    int status = 0;
    std::size_t wireBytes = 0;
};

Outcome send(ServerHarness& harness, const std::string& part, std::size_t chunk) {
    const std::string request = chunkedPost(part, chunk);
    const double before = threadSeconds(harness.serverThread());
    const auto start = std::chrono::steady_clock::now();
    LoopbackClient client(harness.port);
    client.trySend(request);
    const std::optional<ClientResponse> response = client.readResponse(std::chrono::milliseconds(600'000));
    client.shutdownSending();
    client.closedByPeer();
    Outcome outcome;
    outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.serverCPUSeconds = threadSeconds(harness.serverThread()) - before;
    outcome.status = response ? response->status : 0;
    outcome.wireBytes = request.size();
    return outcome;
}

}  // namespace

int main() {
    const std::string part = endlessPart(4'194'304 + 1024);
    ServerHarness harness;
    harness.start();

    const Outcome reference = send(harness, part, 65'536);
    const Outcome oneByte = send(harness, part, 1);

    // What decoding from the first byte after every piece would cost: one decode of the whole
    // part, times the number of pieces, halved (the prefixes average half the part).
    const std::vector<std::uint8_t> bytes(part.begin(), part.end());
    const auto start = std::chrono::steady_clock::now();
    try {
        IPPDecoder::decode(bytes);
    } catch (const IPPDecodingError&) {
    }
    const double oneDecode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perPieceEstimate = oneDecode * static_cast<double>(part.size()) / 2;

    std::printf("IPP part of %zu bytes without an end, refused at the 4 MiB limit\n", part.size());
    std::printf("  64 KiB chunks:  status %d, server CPU %.3f s, wall %.3f s, %zu bytes on the wire\n", reference.status,
                reference.serverCPUSeconds, reference.wallSeconds, reference.wireBytes);
    std::printf("  1-byte chunks:  status %d, server CPU %.3f s, wall %.3f s, %zu bytes on the wire\n", oneByte.status,
                oneByte.serverCPUSeconds, oneByte.wallSeconds, oneByte.wireBytes);
    std::printf("  decoding again after every piece would take about %.0f s of CPU (one decode: %.4f s)\n",
                perPieceEstimate, oneDecode);
    const bool ok = oneByte.status == 400 && oneByte.serverCPUSeconds < 2.0;
    std::printf("%s: one-byte chunks refused in under 2 s of server CPU\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
