#pragma once

// The wiring of a print pipeline driver: a processor over a given job source, the document
// service client on the real transport trusting a test authority, and an environment signed in
// for the run that agrees to everything. Drivers of other job sources link this and add theirs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "analytics/AppAnalytics.h"
#include "print/DocumentUploader.h"
#include "print/PrintJobEnvironment.h"
#include "print/PrintJobProcessor.h"
#include "print/PrintJobSource.h"

namespace testing_support {

struct PipelineDriverOptions {
    std::filesystem::path spool;
    QUrl service;
    std::filesystem::path ca;
    // The processor's work root; its journal is journalFile(work).
    std::filesystem::path work;
    std::chrono::seconds deadline{120};
    // The PDF worker's CPU cap per request, in seconds (0: its default).
    int workerCpuCap = 0;

    // Reads "--spool DIR --service URL --ca PEM --work DIR [--deadline S] [--worker-cpu-cap S]". Arguments it does not
    // know go to `rest` (for a driver that adds its own); without `rest` they are an error.
    // Throws std::invalid_argument with the reason.
    static PipelineDriverOptions parse(const std::vector<std::string>& arguments,
                                       std::vector<std::string>* rest = nullptr);

    // The driver's print journal: in a "State" folder beside the work root's parent's files.
    static std::filesystem::path journalFile(const std::filesystem::path& work) {
        return work.parent_path() / "State" / "print-journal.json";
    }
};

// Signed in for the run, agreeing to everything; reports each uploaded document.
class DriverEnvironment : public pavlune::PrintJobEnvironment {
public:
    // Called with the document id and page count of each upload.
    std::function<void(std::int64_t documentID, int pageCount)> onUploaded;
    std::function<void(const std::string& body)> onNotice;

    std::optional<std::string> activity() const override { return activity_; }
    void setActivity(std::optional<std::string> text) override { activity_ = std::move(text); }
    bool isUpdateRequired() const override { return false; }
    void showUpdateRequired() override {}
    bool hasAnyEulaAgreement() const override { return true; }
    bool isSetupGuideInProgress() const override { return false; }
    QCoro::Task<bool> askEulaAgreementBeforeSignIn() override { co_return true; }
    QCoro::Task<bool> signInForPrint() override { co_return false; }
    QCoro::Task<bool> ensureTermsAcceptedForAccount() override { co_return true; }
    void handleAuthError(std::exception_ptr) override {}
    void recordUploaded(std::int64_t documentID, int pageCount, std::int64_t) override {
        if (onUploaded) onUploaded(documentID, pageCount);
    }
    void markPrintSucceeded() override {}
    void notify(std::string, std::string body) override {
        if (onNotice) onNotice(body);
    }

private:
    std::optional<std::string> activity_;
};

// The access token made for a run: subject "driver", valid an hour.
std::string driverAccessToken();

class PipelineDriver {
public:
    // The source must outlive the driver. Prints "uploaded <jobID> docID=<n> pages=<n>" to
    // standard output for each success; the job is the one the source last copied.
    PipelineDriver(const PipelineDriverOptions& options, pavlune::PrintJobSource& source);
    ~PipelineDriver();

    // A pass at once and each second until `done` holds after a pass (0), or the deadline (1).
    QCoro::Task<int> run(std::function<bool()> done);

    pavlune::APIClient& api() { return *api_; }
    pavlune::PrintJobProcessor& processor() { return *processor_; }

private:
    class CopyWatch;

    PipelineDriverOptions options_;
    std::unique_ptr<CopyWatch> watch_;
    DriverEnvironment environment_;
    pavlune::AppAnalytics analytics_;
    std::unique_ptr<pavlune::APIClient> api_;
    std::unique_ptr<pavlune::DocumentUploader> uploader_;
    std::unique_ptr<pavlune::PrintJobProcessor> processor_;
};

}  // namespace testing_support
