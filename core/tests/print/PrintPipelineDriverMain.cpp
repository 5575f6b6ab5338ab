// print_pipeline_driver --spool DIR --service URL --ca PEM --work DIR [--deadline S]
// Runs the print pipeline over a spool folder in the daemon's layout against a document service
// whose certificate the given authority signed: a pass at start and each second, until the
// spool is empty (exit 0) or the deadline passes (exit 1, default 120 s).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "FolderPrintJobSource.h"
#include "PipelineDriver.h"
#include "pdfclient/PdfWorkerQueue.h"

using namespace testing_support;

namespace {

QCoro::Task<> drive(PipelineDriver& driver, std::filesystem::path spool, int& status) {
    // Named first: g++ 12 destroys twice a temporary handed to a coroutine in co_await.
    std::function<bool()> spoolEmpty = [spool] {
        std::error_code error;
        return std::filesystem::is_empty(spool, error) && !error;
    };
    status = co_await driver.run(std::move(spoolEmpty));
    QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PipelineDriverOptions options;
    try {
        options = PipelineDriverOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "print_pipeline_driver: %s\n", error.what());
        return 2;
    }
    FolderPrintJobSource source(options.spool);
    PipelineDriver driver(options, source);
    int status = 1;
    QTimer::singleShot(0, [&] { drive(driver, options.spool, status); });
    const int code = app.exec();
    // Its workers end and are reaped here, not left to whoever adopts them.
    pavlune::PdfWorkerQueue::shared().stop();
    return code;
}
