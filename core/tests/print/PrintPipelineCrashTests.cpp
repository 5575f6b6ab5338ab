// The pipeline driver killed at the two moments that matter, then started again on the same
// spool and work folder: every job reaches the stand-in service exactly once.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <QProcess>

#include "FakeService.h"
#include "FolderPrintJobSource.h"
#include "HostilePdfs.h"
#include "Json.h"
#include "PipelineDriver.h"
#include "PdfFixtures.h"
#include "PrintTestSupport.h"
#include "TestFolder.h"
#include "print/PrintJobProcessor.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;
using Script = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class PipelineCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(spool);
        service.setRoutes({{"routes",
                            {{{"method", "PUT"}, {"pattern", "/documents/[^/]+/[^/]+"},
                              {"response", {{"presign", {{"mode", "redirect"}}}}}},
                             {{"method", "PUT"}, {"prefix", "/bucket/"}, {"response", {{"storage", true}, {"hold", "storage"}}}},
                             {{"method", "PUT"}, {"pattern", "/documents/[^/]+"}, {"response", {{"json", Script::object()}}}},
                             {{"method", "PUT"}, {"path", "/push"}, {"response", {{"status", 200}, {"hold", "push"}}}}}}});
        const fs::path pdf = folder.path() / "page.pdf";
        pavlune::testkit::writePdf(pdf, {pavlune::testkit::FixturePage("0 0 100 100 re f")});
        document = pavlune::testkit::readFile(pdf);
    }

    // The service takes every upload without holding any of it.
    void acceptUploadsAtOnce() {
        service.setRoutes({{"routes",
                            {{{"method", "PUT"}, {"pattern", "/documents/[^/]+/[^/]+"},
                              {"response", {{"presign", {{"mode", "redirect"}}}}}},
                             {{"method", "PUT"}, {"prefix", "/bucket/"}, {"response", {{"storage", true}}}},
                             {{"method", "PUT"}, {"pattern", "/documents/[^/]+"}, {"response", {{"json", Script::object()}}}},
                             {{"method", "PUT"}, {"path", "/push"}, {"response", {{"status", 200}}}}}}});
    }

    std::unique_ptr<QProcess> startDriver(QStringList more = {}) {
        auto driver = std::make_unique<QProcess>();
        driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {"--spool", QString::fromStdString(spool.string()), "--service", service.baseURL().toString(),
                                 "--ca", QString::fromStdString((service.folder() / "ca.pem").string()), "--work",
                                 QString::fromStdString(work.string())};
        if (!more.contains("--deadline")) arguments << "--deadline" << "60";
        driver->start(PAVLUNE_PRINT_PIPELINE_DRIVER, arguments + more);
        EXPECT_TRUE(driver->waitForStarted(10000));
        return driver;
    }

    static void kill(QProcess& driver) {
        driver.kill();  // SIGKILL
        driver.waitForFinished(10000);
    }

    // The property JSON PUTs: "/documents/<id>" and nothing below it.
    std::vector<RecordedRequest> propertyRequests() const {
        std::vector<RecordedRequest> found;
        const std::string prefix = "/documents/";
        for (auto& request : service.requests())
            if (request.method == "PUT" && request.path.rfind(prefix, 0) == 0 &&
                request.path.find('/', prefix.size()) == std::string::npos)
                found.push_back(request);
        return found;
    }

    // How many builds of the job the journal counts as started and not ended.
    int buildStarts(const std::string& id) const {
        std::ifstream in(PipelineDriverOptions::journalFile(work));
        if (!in) return 0;
        try {
            const Json parsed = Json::parse(in);
            return parsed.value("buildStarts", Json::object()).value(id, 0);
        } catch (const std::exception&) {
            return 0;  // caught mid-rename
        }
    }

    std::vector<std::string> journal() const {
        std::ifstream in(PipelineDriverOptions::journalFile(work));
        if (!in) return {};
        std::vector<std::string> ids;
        const Json parsed = Json::parse(in);
        for (const auto& id : parsed.at("finishedJobIDs")) ids.push_back(id.get<std::string>());
        return ids;
    }

    FakeService service;
    TestFolder folder;
    fs::path spool = folder.path() / "spool";
    fs::path work = folder.path() / "cache" / "Jobs";
    std::string document;
};

ReceivedJob job(const std::string& id, int secondsAgo) {
    ReceivedJob job;
    job.id = id;
    job.title = "Report " + id;
    job.receivedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) -
                     std::chrono::seconds(secondsAgo);
    job.documentBytes = 1;
    return job;
}

TEST_F(PipelineCrashTest, KilledDuringTransferAndBeforeThePushEachJobUploadedOnce) {
    FolderPrintJobSource::addJob(spool, job("11111111-1111-4111-8111-111111111111", 20), document);
    FolderPrintJobSource::addJob(spool, job("22222222-2222-4222-8222-222222222222", 10), document);
    const std::string first = "11111111-1111-4111-8111-111111111111";

    // Killed while the first job's storage PUT is held: nothing of it is on the service.
    auto driver = startDriver();
    ASSERT_TRUE(spinUntil([&] { return service.held("storage") >= 1; }));
    kill(*driver);
    EXPECT_TRUE(propertyRequests().empty());
    EXPECT_TRUE(journal().empty());

    // Killed after the property JSON, while the push is held: the journal keeps the job.
    service.releaseAll("storage");
    driver = startDriver();
    ASSERT_TRUE(spinUntil([&] { return service.held("push") == 1; }));
    EXPECT_EQ(propertyRequests().size(), 1u);
    EXPECT_EQ(journal(), std::vector<std::string>{first});
    kill(*driver);

    // Started again: the first job is only finished, the second uploaded.
    service.releaseAll("push");
    driver = startDriver();
    ASSERT_TRUE(driver->waitForFinished(60000));
    EXPECT_EQ(driver->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver->exitCode(), 0);
    const std::string out = driver->readAllStandardOutput().toStdString();
    EXPECT_EQ(out.find("uploaded " + first), std::string::npos) << out;
    EXPECT_NE(out.find("uploaded 22222222-2222-4222-8222-222222222222 docID="), std::string::npos) << out;
    EXPECT_NE(out.find(" pages=1"), std::string::npos) << out;

    EXPECT_EQ(propertyRequests().size(), 2u) << "one property JSON per job";
    EXPECT_TRUE(fs::is_empty(spool));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every kind of PDF that brought the reader down, then an honest one: each hostile job ends with
// one failure notice, the honest one goes up, the driver neither crashes nor grows, and no worker
// outlives it.
TEST_F(PipelineCrashTest, HostileJobsEachFailOnceAndTheHonestJobGoesUp) {
    acceptUploadsAtOnce();
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> hostile = {
        {"deep-100000", [](const fs::path& p) { pavlune::testkit::writeDeepPageTree(p, 100000); }},
        {"deep-5000", [](const fs::path& p) { pavlune::testkit::writeDeepPageTree(p, 5000); }},
        {"twice-compressed", [](const fs::path& p) { pavlune::testkit::writeDoubleCompressed(p, std::size_t{4} << 30); }},
        {"path-operators", [](const fs::path& p) { pavlune::testkit::writeManyPathOperators(p, std::size_t{200} << 20); }},
    };
    int age = 100;
    for (const auto& [name, write] : hostile) {
        const fs::path file = folder.path() / (name + ".pdf");
        write(file);
        FolderPrintJobSource::addJob(spool, job(name, age--), pavlune::testkit::readFile(file));
        fs::remove(file);
    }
    const fs::path honest = folder.path() / "honest.pdf";
    pavlune::testkit::writeHonestPdf(honest, 3);
    FolderPrintJobSource::addJob(spool, job("honest", 1), pavlune::testkit::readFile(honest));

    auto driver = startDriver({"--deadline", "600", "--worker-cpu-cap", "20"});
    ASSERT_TRUE(driver->waitForFinished(620000));
    EXPECT_EQ(driver->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver->exitCode(), 0);
    const std::string out = driver->readAllStandardOutput().toStdString();
    const std::string failure = "サーバーへの送信に失敗したため、この印刷データは破棄しました。";
    for (const auto& entry : hostile) {
        EXPECT_EQ(occurrences(out, "notice " + entry.first + " "), 1u) << entry.first << "\n" << out;
        EXPECT_EQ(occurrences(out, "uploaded " + entry.first + " "), 0u) << entry.first;
    }
    EXPECT_EQ(occurrences(out, failure), hostile.size()) << out;
    EXPECT_NE(out.find("uploaded honest docID="), std::string::npos) << out;
    EXPECT_NE(out.find(" pages=3"), std::string::npos) << out;

    long idle = 0, peak = 0;
    int worker = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("memory "), "memory idleKB=%ld peakKB=%ld\nworker pid=%d", &idle, &peak,
                          &worker),
              3)
        << out;
    std::printf("driver memory: idle %ld kB, peak %ld kB\n", idle, peak);
    EXPECT_LT(peak - idle, 100 * 1024) << "the driver's own memory";
    // Reaped by the driver before it ended, so not even a zombie is left for another to adopt.
    if (worker > 0) {
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(worker))) << "the worker outlived the driver";
    }
    EXPECT_TRUE(fs::is_empty(spool));
}

// Under the application's own limits: a job of 20,000 pages that share one content stream drawing
// a form 65,536 times (a quarter to half a second of CPU a page) fails within seconds of showing
// it, not after the half hour its declared pages would allow, and the honest job queued behind it
// goes up.
TEST_F(PipelineCrashTest, AJobOfCostlyPagesFailsSoonAndTheJobBehindItGoesUp) {
    acceptUploadsAtOnce();
    const fs::path costly = folder.path() / "costly.pdf";
    pavlune::testkit::writeSharedFormPages(costly, 20000, 65536);
    FolderPrintJobSource::addJob(spool, job("costly", 20), pavlune::testkit::readFile(costly));
    const fs::path honest = folder.path() / "honest.pdf";
    pavlune::testkit::writeHonestPdf(honest, 3);
    FolderPrintJobSource::addJob(spool, job("honest", 10), pavlune::testkit::readFile(honest));

    // Long enough for the driver's deadline never to decide it: the worker's limits must.
    auto driver = startDriver({"--deadline", "600"});
    ASSERT_TRUE(driver->waitForFinished(620000));
    EXPECT_EQ(driver->exitCode(), 0);
    const std::string out = driver->readAllStandardOutput().toStdString();
    // Discarded with its notice at its CPU limit (on a loaded machine the wall clock, which follows
    // the same rule, may come first: then it is tried once more on the next run, and discarded).
    EXPECT_EQ(occurrences(out, "notice costly サーバーへの送信に失敗したため、この印刷データは破棄しました。"), 1u) << out;
    EXPECT_EQ(out.find("uploaded costly"), std::string::npos) << out;
    EXPECT_NE(out.find("uploaded honest docID="), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(spool));
}

// Killed twice while the worker chews on a page tree 100,000 levels deep: the third start
// discards that job with the failure notice instead of building it again, and the honest job
// behind it goes up.
TEST_F(PipelineCrashTest, AJobThatTookTheApplicationDownTwiceIsDiscarded) {
    acceptUploadsAtOnce();
    const fs::path deep = folder.path() / "deep.pdf";
    pavlune::testkit::writeDeepPageTree(deep, 100000);
    FolderPrintJobSource::addJob(spool, job("deep", 20), pavlune::testkit::readFile(deep));
    FolderPrintJobSource::addJob(spool, job("honest", 10), document);

    for (int start = 1; start <= 2; ++start) {
        auto driver = startDriver();
        ASSERT_TRUE(spinUntil([&] { return buildStarts("deep") == start; }, 60s)) << "start " << start;
        kill(*driver);
    }
    auto driver = startDriver();
    ASSERT_TRUE(driver->waitForFinished(60000));
    EXPECT_EQ(driver->exitCode(), 0);
    const std::string out = driver->readAllStandardOutput().toStdString();
    EXPECT_EQ(occurrences(out, "notice deep サーバーへの送信に失敗したため、この印刷データは破棄しました。"), 1u) << out;
    EXPECT_NE(out.find("uploaded honest docID="), std::string::npos) << out;
    EXPECT_EQ(out.find("uploaded deep"), std::string::npos) << out;
    EXPECT_EQ(buildStarts("deep"), 0);
    EXPECT_TRUE(fs::is_empty(spool));
}

TEST(PipelineDriverOptionsTest, ArgumentsAndTheirErrors) {
    const auto options = PipelineDriverOptions::parse(
        {"--spool", "/s", "--service", "https://127.0.0.1:9/", "--ca", "/c.pem", "--work", "/w", "--deadline", "5"});
    EXPECT_EQ(options.spool, "/s");
    EXPECT_EQ(options.deadline, 5s);
    EXPECT_EQ(PipelineDriverOptions::parse({"--spool", "/s", "--service", "https://h/", "--ca", "c", "--work", "w"})
                  .deadline,
              120s);
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--spool", "/s"},
          {"--spool", "/s", "--service", "https://h/", "--ca", "c", "--work", "w", "--deadline", "0"},
          {"--spool", "/s", "--service", "https://h/", "--ca", "c", "--work", "w", "--other"}})
        EXPECT_THROW(PipelineDriverOptions::parse(wrong), std::invalid_argument);
    std::vector<std::string> rest;
    PipelineDriverOptions::parse({"--spool", "/s", "--service", "https://h/", "--ca", "c", "--work", "w", "--other"}, &rest);
    EXPECT_EQ(rest, std::vector<std::string>{"--other"});
}

}  // namespace
