/*
 * Runs the real print pipeline from command-line options: the client, uploader and processor are
 * wired over a given job source, and run() repeats passes until the caller's condition holds or
 * the deadline is over. Results go to standard output as single lines, flushed at once so that a
 * reading process sees them as they happen. The environment's callbacks carry no job id, so
 * CopyWatch sits between processor and source and supplies it.
 */
#include "PipelineDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <QByteArray>
#include <QSslCertificate>

#include "InMemoryTokenStore.h"
#include "Json.h"
#include "api/NetworkTransport.h"
#include "async/Sleep.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace testing_support {

namespace fs = std::filesystem;

// Options may come in any order, and a repeated one overrides the earlier value. With rest given,
// unknown arguments are passed on one by one, so "--x 5" adds both "--x" and "5"; without it they
// are refused.
PipelineDriverOptions PipelineDriverOptions::parse(const std::vector<std::string>& arguments,
                                                   std::vector<std::string>* rest) {
    PipelineDriverOptions options;
    bool spool = false, service = false, ca = false, work = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw std::invalid_argument(name + " needs a value");
            return arguments[++i];
        };
        if (name == "--spool") {
            options.spool = value();
            spool = true;
        } else if (name == "--service") {
            options.service = QUrl(QString::fromStdString(value()));
            // An invalid URL leaves the option counted as not given, so it ends in the error about
            // needed options below.
            service = options.service.isValid();
        } else if (name == "--ca") {
            options.ca = value();
            ca = true;
        } else if (name == "--work") {
            options.work = value();
            work = true;
        } else if (name == "--deadline") {
            const std::string& text = value();
            std::size_t used = 0;
            long seconds = -1;
            try {
                seconds = std::stol(text, &used);
            } catch (const std::exception&) {
            }
            // stol stops at the first character it cannot use: "90s" uses 2 of 3 characters and is
            // refused. Text without a number, or one out of range, throws and leaves -1, which is
            // refused as well, like 0.
            if (used != text.size() || seconds <= 0) throw std::invalid_argument("--deadline needs whole seconds");
            options.deadline = std::chrono::seconds(seconds);
        } else if (name == "--worker-cpu-cap") {
            const std::string& text = value();
            std::size_t used = 0;
            int seconds = -1;
            try {
                seconds = std::stoi(text, &used);
            } catch (const std::exception&) {
            }
            if (used != text.size() || seconds <= 0) throw std::invalid_argument("--worker-cpu-cap needs whole seconds");
            options.workerCpuCap = seconds;
        } else if (rest) {
            rest->push_back(name);
        } else {
            throw std::invalid_argument("unknown argument " + name);
        }
    }
    if (!spool || !service || !ca || !work) throw std::invalid_argument("--spool, --service, --ca and --work are needed");
    return options;
}

// Builds a token of three dot-separated parts, the first two base64url without padding. The expiry
// is one hour from now in whole seconds, and the signature is a fixed word, so it suits a service
// that does not verify it.
std::string driverAccessToken() {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                            .count();
    return part(R"({"alg":"none"})") + "." + part(pavlune::Json{{"sub", "driver"}, {"exp", expiry}}.dump()) + ".sig";
}

// Remembers the job the source copied last: the processor handles one job at a time, so an
// upload reported now belongs to it.
class PipelineDriver::CopyWatch : public pavlune::PrintJobSource {
public:
    explicit CopyWatch(pavlune::PrintJobSource& source) : source_(source) {}
    QCoro::Task<std::vector<pavlune::ReceivedJob>> pendingJobs() override { return source_.pendingJobs(); }
    QCoro::Task<> copyDocument(std::string jobID, fs::path destination) override {
        // Set before the call is passed on, so a notice about a copy that fails also carries the
        // right job. It has to precede the move of jobID.
        current = jobID;
        return source_.copyDocument(std::move(jobID), std::move(destination));
    }
    QCoro::Task<> finishJob(std::string jobID) override { return source_.finishJob(std::move(jobID)); }

    std::string current;

private:
    pavlune::PrintJobSource& source_;
};

// The order of construction matters: the uploader is built from *api_, and the processor from the
// watch, the client and the uploader. The callbacks capture this, so the driver must stay at its
// address while the processor can still report.
PipelineDriver::PipelineDriver(const PipelineDriverOptions& options, pavlune::PrintJobSource& source)
    : options_(options), watch_(std::make_unique<CopyWatch>(source)) {
    pavlune::NetworkTransport::Options transport;
    transport.extraCACertificates = QSslCertificate::fromPath(QString::fromStdString(options.ca.string()));
    if (transport.extraCACertificates.isEmpty()) throw std::invalid_argument("no certificate in " + options.ca.string());
    pavlune::AuthTokens tokens;
    tokens.accessToken = driverAccessToken();
    tokens.refreshToken = "driver-refresh";
    api_ = std::make_unique<pavlune::APIClient>(options.service, std::make_shared<pavlune::NetworkTransport>(transport),
                                                std::make_shared<pavlune::InMemoryTokenStore>(tokens),
                                                pavlune::DiagnosticLog::app());
    uploader_ = std::make_unique<pavlune::DocumentUploader>(*api_, pavlune::DiagnosticLog::app());
    environment_.onUploaded = [this](std::int64_t documentID, int pageCount) {
        std::printf("uploaded %s docID=%lld pages=%d\n", watch_->current.c_str(), static_cast<long long>(documentID),
                    pageCount);
        std::fflush(stdout);
    };
    // These options go to the queue shared by the whole process, so they are set here, before
    // run() starts any job. The base is held to the cap: with a cap of 5, a base of 10 becomes 5.
    if (options.workerCpuCap > 0) {
        pavlune::PdfWorkerClient::Options worker;
        worker.limits.cpuCapSeconds = options.workerCpuCap;
        worker.limits.cpuBaseSeconds = std::min<double>(worker.limits.cpuBaseSeconds, options.workerCpuCap);
        pavlune::PdfWorkerQueue::shared().setOptions(worker);
    }
    environment_.onNotice = [this](const std::string& body) {
        std::printf("notice %s %s\n", watch_->current.c_str(), body.c_str());
        std::fflush(stdout);
    };
    processor_ = std::make_unique<pavlune::PrintJobProcessor>(environment_, *watch_, *api_, *uploader_, options.work,
                                                              PipelineDriverOptions::journalFile(options.work),
                                                              pavlune::DiagnosticLog::app(), analytics_);
}

// Defined here because destroying the unique_ptr to CopyWatch needs the complete type, which this
// source file defines.
PipelineDriver::~PipelineDriver() = default;

namespace {

// "VmRSS" or "VmHWM" of this process, in kB.
long memoryFigure(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the name and its colon; atol then passes over the blanks and stops before the
        // unit. The result is -1 if no line matches or the file cannot be read.
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name) + 1);
    }
    return -1;
}

}  // namespace

// Returns 0 once done() holds and 1 at the deadline. done() is asked first, so work completed in
// the last pass still counts as success. The deadline is looked at only between passes and does
// not cut a running one short.
QCoro::Task<int> PipelineDriver::run(std::function<bool()> done) {
    const auto end = std::chrono::steady_clock::now() + options_.deadline;
    // Read before the first pass, as the figure to compare with the peak, which is read only when
    // the report is printed.
    const long idle = memoryFigure("VmRSS");
    const auto report = [idle] {
        // The driver's own memory, which no PDF may raise: the worker holds the PDFs.
        std::printf("memory idleKB=%ld peakKB=%ld\nworker pid=%d\n", idle, memoryFigure("VmHWM"),
                    static_cast<int>(pavlune::PdfWorkerQueue::shared().pid(pavlune::PdfWorkerQueue::Lane::print)));
        std::fflush(stdout);
    };
    for (;;) {
        processor_->processPending();
        co_await processor_->waitUntilIdle();
        if (done()) {
            report();
            co_return 0;
        }
        if (std::chrono::steady_clock::now() >= end) {
            report();
            co_return 1;
        }
        // Without this pause an empty spool would make the loop list jobs without a break.
        co_await pavlune::sleepFor(std::chrono::seconds(1));
    }
}

}  // namespace testing_support
