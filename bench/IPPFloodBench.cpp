// Print-Job latency of an honest client, each job on a new connection, while local peers without
// credentials flood the daemon's IPP port: 1,000 idle connections; 200 connections that each
// send one byte of a request head every 2 s (and come back when cut); 64 unfinished 4 MB IPP
// parts; and the first two at once. The reference is the same Print-Jobs on the quiet daemon,
// measured just before each flood in the same process. Every honest job must be answered and
// stored exactly once; the daemon's memory is shown before, during and after each flood.
// Meant for a build without sanitizers (CMAKE_BUILD_TYPE=Release, PAVLUNE_SANITIZE off).
//
//     ipp_flood_bench [jobs per measurement=20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemon.h"
#include "DescriptorLimit.h"
#include "IPPEncoder.h"
#include "IPPStatus.h"
#include "IPPTestClient.h"
#include "LargeAllocations.h"
#include "Latencies.h"
#include "PrinterDaemon.h"
#include "ProcessMemory.h"
#include "TestFolder.h"
#include "UniqueFd.h"

using namespace pavlune;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

long residentKB() { return bench::statusKiB("VmRSS"); }

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One flood: started by its constructor, ended by its destructor.
class Flood {
public:
    virtual ~Flood() = default;
    virtual std::string describe() const = 0;
};

class IdleFlood : public Flood {
public:
    IdleFlood(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            if (UniqueFd fd = bench::connectLoopback(port)) sockets_.push_back(std::move(fd));
        }
    }
    std::string describe() const override { return std::to_string(sockets_.size()) + " idle connections"; }

private:
    std::vector<UniqueFd> sockets_;
};

// Each connection sends the next byte of an endless head every `gap`; a connection the daemon
// cuts is opened again, as an attacker would.
class SlowFlood : public Flood {
public:
    SlowFlood(std::uint16_t port, int count, std::chrono::milliseconds gap) : port_(port) {
        for (int i = 0; i < count; ++i) sockets_.push_back(bench::connectLoopback(port));
        thread_ = std::thread([this, gap] {
            const std::string head = "POST /ipp/print HTTP/1.1\r\nX-Slow: " + std::string(100'000, 'a');
            std::vector<std::size_t> sent(sockets_.size(), 0);
            while (!stop_) {
                for (std::size_t i = 0; i < sockets_.size(); ++i) {
                    if (!sockets_[i] || !sendAll(sockets_[i].get(), head.substr(sent[i] % head.size(), 1))) {
                        sockets_[i] = bench::connectLoopback(port_);
                        sent[i] = 0;
                        ++reopened_;
                        continue;
                    }
                    ++sent[i];
                }
                for (auto waited = 0ms; waited < gap && !stop_; waited += 50ms) std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~SlowFlood() override {
        stop_ = true;
        thread_.join();
    }
    std::string describe() const override {
        return std::to_string(sockets_.size()) + " connections sending a byte every 2 s (" + std::to_string(reopened_) +
               " reopened after a cut)";
    }

private:
    std::uint16_t port_;
    std::vector<UniqueFd> sockets_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> reopened_ = 0;
    std::thread thread_;
};

// Each connection sends a head announcing 8 MB and an IPP part of 4 MB without its end, then
// holds. Those the daemon refuses for its buffer budget get 503 (counted in its log).
class PartFlood : public Flood {
public:
    PartFlood(std::uint16_t port, int count)
        : request_("POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 8000000\r\n\r\n" +
                   ippPart(port)) {
        std::vector<std::thread> senders;
        for (int i = 0; i < count; ++i) {
            senders.emplace_back([this, port] {
                UniqueFd fd = bench::connectLoopback(port);
                if (!fd) return;
                sendAll(fd.get(), request_);
                const std::lock_guard lock(mutex_);
                sockets_.push_back(std::move(fd));
            });
        }
        for (auto& sender : senders) sender.join();
    }
    std::string describe() const override {
        return std::to_string(sockets_.size()) + " unfinished 4 MB IPP parts";
    }

private:
    static std::string ippPart(std::uint16_t port) {
        const std::vector<std::uint8_t> start = IPPEncoder::encode(testkit::IPPTestClient::printJob(port, 1, "nobody", "flood"));
        std::string part(start.begin(), start.end() - 1);  // no end-of-attributes tag
        const std::string value(60'000, 'v');
        while (part.size() < 4'000'000) {
            part += std::string("\x41\x00\x01x", 4);
            part += static_cast<char>(value.size() >> 8);
            part += static_cast<char>(value.size() & 0xFF);
            part += value;
        }
        return part;
    }

    const std::string request_;  // one copy for all the senders
    std::mutex mutex_;
    std::vector<UniqueFd> sockets_;
};

// The daemon's "HTTP session error: " warnings, by text, from its log.
std::map<std::string, int> sessionWarnings(const std::filesystem::path& log) {
    std::map<std::string, int> counts;
    std::ifstream file(log);
    std::string line;
    constexpr std::string_view marker = "HTTP session error: ";
    while (std::getline(file, line)) {
        if (const std::size_t at = line.find(marker); at != std::string::npos) ++counts[line.substr(at + marker.size())];
    }
    return counts;
}


class HonestClient {
public:
    HonestClient(std::uint16_t port, std::string user) : port_(port), user_(std::move(user)) {}

    // `count` Print-Jobs, each on a new connection, named "honest-<n>".
    bench::Latencies printJobs(int count) {
        bench::Latencies latencies;
        for (int i = 0; i < count; ++i) {
            const std::string name = "honest-" + std::to_string(++sent_);
            const auto started = Clock::now();
            bool stored = false;
            try {
                testkit::IPPTestClient client(port_);
                const auto reply = client.send(testkit::IPPTestClient::printJob(port_, sent_, user_, name), document_, bench::credentials);
                stored = reply.message && reply.message->code == rawValue(IPPStatus::successfulOk) &&
                         reply.message->integer("job-state", IPPGroupTag::job) == rawValue(IPPJobState::completed);
            } catch (const std::exception&) {
            }
            latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            if (!stored) ++latencies.failed;
        }
        return latencies;
    }
    int sent() const { return sent_; }

private:
    std::uint16_t port_;
    std::string user_;
    std::string document_ = "%PDF-1.4\n" + std::string(16 * 1024, ' ') + "\n%%EOF\n";
    int sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (jobs <= 0) {
        std::fprintf(stderr, "usage: ipp_flood_bench [jobs per measurement]\n");
        return 2;
    }
    // As the daemon's main() does; the floods share this process's descriptors.
    mapLargeAllocations();
    raiseDescriptorLimit();
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) return 2;

    TestFolder folder;
    const std::uint16_t port = bench::writeConfiguration(folder.path());
    bench::ServingDaemon daemon(DaemonFolders::underRoot(folder.path()));
    if (!daemon.start()) return 1;
    const std::filesystem::path logFile = folder.path() / "Logs" / "printerd.log";
    HonestClient honest(port, user->pw_name);
    honest.printJobs(5);  // warm up

    struct Phase {
        const char* name;
        std::function<std::vector<std::unique_ptr<Flood>>()> start;
    };
    const std::vector<Phase> phases = {
        {"1,000 idle connections",
         [&] {
             std::vector<std::unique_ptr<Flood>> floods;
             floods.push_back(std::make_unique<IdleFlood>(port, 1000));
             return floods;
         }},
        {"200 slow connections",
         [&] {
             std::vector<std::unique_ptr<Flood>> floods;
             floods.push_back(std::make_unique<SlowFlood>(port, 200, 2000ms));
             return floods;
         }},
        {"64 unfinished 4 MB IPP parts",
         [&] {
             std::vector<std::unique_ptr<Flood>> floods;
             floods.push_back(std::make_unique<PartFlood>(port, 64));
             return floods;
         }},
        {"1,000 idle and 200 slow connections",
         [&] {
             std::vector<std::unique_ptr<Flood>> floods;
             floods.push_back(std::make_unique<IdleFlood>(port, 1000));
             floods.push_back(std::make_unique<SlowFlood>(port, 200, 2000ms));
             return floods;
         }},
    };

    bool ok = true;
    for (const Phase& phase : phases) {
        // The reference: the quiet daemon just before and just after the flood (the disk's pace
        // drifts over a run).
        bench::Latencies quiet = honest.printJobs(jobs);
        const long quietKB = residentKB();
        const std::map<std::string, int> warningsBefore = sessionWarnings(logFile);
        bench::Latencies flooded;
        long floodedKB = 0;
        std::string described;
        {
            std::vector<std::unique_ptr<Flood>> floods = phase.start();
            std::this_thread::sleep_for(500ms);
            flooded = honest.printJobs(jobs);
            floodedKB = residentKB();
            for (const auto& flood : floods) described += (described.empty() ? "" : "; ") + flood->describe();
            for (const auto& [text, count] : sessionWarnings(logFile)) {
                const auto before = warningsBefore.find(text);
                const int added = count - (before == warningsBefore.end() ? 0 : before->second);
                if (added > 0) described += "\n  daemon: " + std::to_string(added) + " connections ended with " + text;
            }
        }
        std::this_thread::sleep_for(3s);  // refused connections linger 2 s; closed ones end
        const long afterKB = residentKB();
        const bench::Latencies quietAfter = honest.printJobs(jobs);
        quiet.ms.insert(quiet.ms.end(), quietAfter.ms.begin(), quietAfter.ms.end());
        quiet.failed += quietAfter.failed;
        std::printf("%s\n  %s\n", phase.name, described.c_str());
        std::printf("  quiet:   median %7.2f ms, max %7.2f ms, %d failed (before and after)\n", quiet.median(),
                    quiet.max(), quiet.failed);
        std::printf("  flooded: median %7.2f ms, max %7.2f ms, %d failed; median ratio %.2f\n", flooded.median(),
                    flooded.max(), flooded.failed, flooded.median() / quiet.median());
        std::printf("  resident memory: quiet %ld kB, flooded %ld kB, 3 s after %ld kB\n", quietKB, floodedKB, afterKB);
        ok = ok && quiet.failed == 0 && flooded.failed == 0 && flooded.max() < 5000;
    }

    daemon.stop();

    // Every honest job stored exactly once.
    std::map<std::string, int> stored;
    for (const ReceivedJob& job : daemon.daemon().store().pendingJobs(::getuid())) ++stored[job.title];
    bool once = static_cast<int>(stored.size()) == honest.sent();
    for (const auto& [title, count] : stored) once = once && count == 1;
    std::printf("%d honest Print-Jobs sent, %zu distinct jobs in the spool, each %s\n", honest.sent(), stored.size(),
                once ? "once" : "NOT once");
    ok = ok && once;
    std::printf("%s: every honest Print-Job answered within 5 s under each flood and stored exactly once\n",
                ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
