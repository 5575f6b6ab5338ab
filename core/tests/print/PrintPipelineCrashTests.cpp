// The pipeline driver killed at the two moments that matter, then started again on the same
// spool and work folder: every job reaches the stand-in service exactly once.
#include <gtest/gtest.h>

#include <fstream>

#include <QProcess>

#include "FakeService.h"
#include "FolderPrintJobSource.h"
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
        pavlune::testing::writePdf(pdf, {pavlune::testing::FixturePage("0 0 100 100 re f")});
        document = pavlune::testing::readFile(pdf);
    }

    std::unique_ptr<QProcess> startDriver() {
        auto driver = std::make_unique<QProcess>();
        driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver->start(PAVLUNE_PRINT_PIPELINE_DRIVER,
                      {"--spool", QString::fromStdString(spool.string()), "--service", service.baseURL().toString(),
                       "--ca", QString::fromStdString((service.folder() / "ca.pem").string()), "--work",
                       QString::fromStdString(work.string()), "--deadline", "60"});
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

    std::vector<std::string> journal() const {
        std::ifstream in(PrintJobProcessor::journalPath(work));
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
