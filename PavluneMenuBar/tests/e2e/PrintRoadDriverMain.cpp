// print_road_driver --socket PATH --service URL --ca PEM --work DIR --jobs N [--poll S]
//                   [--deadline S] [--server-uid UID]
// The print pipeline driver with the daemon client as its job source: the application's print
// road without its windows. A pass at start, on each "jobsDidArrive" and every --poll seconds
// (default 60); "uploaded <jobID> docID=<n> pages=<n>" for each job, "finished <jobID>" once the
// daemon answered its finish; exit 0 once N jobs are uploaded and finished at the daemon, 1 at the
// deadline (default 120 s).
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "PipelineDriver.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "printer/DaemonClient.h"

using namespace pavlune;
using namespace testing_support;

namespace {

struct RoadOptions {
    PipelineDriverOptions pipeline;  // its spool stays empty: the jobs come over the link
    std::filesystem::path socket;
    int jobs = 0;
    std::chrono::seconds poll{60};
    std::optional<uid_t> serverUid;

    // Throws std::invalid_argument with the reason.
    static RoadOptions parse(const std::vector<std::string>& arguments) {
        RoadOptions options;
        std::map<std::string, std::string> values;
        for (std::size_t i = 0; i < arguments.size(); i += 2) {
            static const std::set<std::string> known = {"--socket", "--service",  "--ca",        "--work",
                                                        "--jobs",   "--poll",     "--deadline",  "--server-uid"};
            if (!known.count(arguments[i])) throw std::invalid_argument("unknown argument " + arguments[i]);
            if (i + 1 >= arguments.size()) throw std::invalid_argument(arguments[i] + " needs a value");
            values[arguments[i]] = arguments[i + 1];
        }
        for (const char* required : {"--socket", "--service", "--ca", "--work", "--jobs"})
            if (!values.count(required)) throw std::invalid_argument(std::string(required) + " is needed");
        const auto number = [&](const std::string& name, long min) {
            const std::string& text = values.at(name);
            std::size_t used = 0;
            long value = -1;
            try {
                value = std::stol(text, &used);
            } catch (const std::exception&) {
            }
            if (used != text.size() || value < min) throw std::invalid_argument(name + " needs a whole number");
            return value;
        };
        options.socket = values.at("--socket");
        options.pipeline.service = QUrl(QString::fromStdString(values.at("--service")));
        if (!options.pipeline.service.isValid()) throw std::invalid_argument("--service needs a URL");
        options.pipeline.ca = values.at("--ca");
        options.pipeline.work = values.at("--work");
        options.jobs = static_cast<int>(number("--jobs", 1));
        if (values.count("--poll")) options.poll = std::chrono::seconds(number("--poll", 1));
        if (values.count("--deadline")) options.pipeline.deadline = std::chrono::seconds(number("--deadline", 1));
        if (values.count("--server-uid")) options.serverUid = static_cast<uid_t>(number("--server-uid", 0));
        return options;
    }
};

// The daemon client as the pipeline sees it, counting the jobs finished at the daemon: the
// pipeline finishes a job only once it is uploaded.
class CountingSource : public PrintJobSource {
public:
    CountingSource(PrintJobSource& source, std::function<void(int finished)> onFinished)
        : source_(source), onFinished_(std::move(onFinished)) {}

    QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override { return source_.pendingJobs(); }
    QCoro::Task<> copyDocument(std::string jobID, std::filesystem::path destination) override {
        return source_.copyDocument(std::move(jobID), std::move(destination));
    }
    QCoro::Task<> finishJob(std::string jobID) override {
        co_await source_.finishJob(jobID);
        std::printf("finished %s\n", jobID.c_str());
        std::fflush(stdout);
        onFinished_(++finished_);
    }

private:
    PrintJobSource& source_;
    std::function<void(int)> onFinished_;
    int finished_ = 0;
};

QCoro::Task<> exitWhenIdle(PipelineDriver& driver, int status) {
    // The finished job's work folder goes before the driver does.
    co_await driver.processor().waitUntilIdle();
    QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RoadOptions road;
    try {
        road = RoadOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "print_road_driver: %s\n", error.what());
        return 2;
    }

    PipelineDriver* driver = nullptr;
    const auto process = [&driver] {
        if (driver) driver->processor().processPending();
    };
    DaemonClient client(process, road.socket,
                        road.serverUid ? std::vector<uid_t>{*road.serverUid} : LinkPeerPolicy::acceptedServerUids());
    bool exiting = false;
    CountingSource source(client, [&](int finished) {
        if (finished < road.jobs || exiting) return;
        exiting = true;
        exitWhenIdle(*driver, 0);
    });
    PipelineDriver pipeline(road.pipeline, source);
    driver = &pipeline;

    client.connect();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, process);
    poll.start(std::chrono::milliseconds(road.poll));
    QTimer::singleShot(std::chrono::milliseconds(road.pipeline.deadline), [&] {
        if (exiting) return;
        exiting = true;
        std::fprintf(stderr, "print_road_driver: deadline reached\n");
        pipeline.processor().cancel();
        exitWhenIdle(pipeline, 1);
    });
    QTimer::singleShot(0, process);
    const int code = app.exec();
    // Its workers end and are reaped here, not left to whoever adopts them.
    pavlune::PdfWorkerQueue::shared().stop();
    return code;
}
