#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "DiagnosticLog.h"
#include "documents/DocumentSummary.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "Json.h"
#include "api/NetworkTransport.h"
#include "savings/PageCountService.h"
#include "savings/PageCountStore.h"
#include "RunTask.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;

namespace {

DocumentSummary listed(std::string id, std::optional<std::int64_t> pageCount, std::int64_t createdTime) {
    DocumentSummary summary;
    summary.id = std::move(id);
    summary.pageCount = pageCount;
    summary.createdTime = createdTime;
    return summary;
}

TEST(PageCountService, SnapshotOfAList) {
    const std::vector<DocumentSummary> documents = {
        listed("1718000000000", 3, 1718000000),
        listed("12", std::nullopt, 0),  // no count: 0; no time: none
        listed("13", -4, -1),
        listed("abc", 7, 1718000000),   // not a number: skipped
        listed("+7", 2, 1700000000),
        listed("007", 6, 0),            // the same number: the later count wins, the time stays
        listed("-9223372036854775808", 1, 1),
    };
    EXPECT_EQ(PageCountService::snapshot(documents),
              (SavingsSnapshot{{{1718000000000, 3}, {12, 0}, {13, 0}, {7, 6}, {std::numeric_limits<std::int64_t>::min(), 1}},
                               {{1718000000000, 1718000000}, {7, 1700000000}, {std::numeric_limits<std::int64_t>::min(), 1}}}));
}

// The service with the real client and transport against the stand-in.
class PageCountServiceTest : public testing::Test {
protected:
    void SetUp() override {
        NetworkTransport::Options options;
        options.extraCACertificates = service.authority();
        client = std::make_unique<APIClient>(service.baseURL(), std::make_shared<NetworkTransport>(options), tokens, log);
        store.upsert(99, 5, 1700000000);  // a document the list no longer has
    }

    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path() / "logs"};
    std::shared_ptr<InMemoryTokenStore> tokens = std::make_shared<InMemoryTokenStore>(
        AuthTokens{makeJWT("account-a"), "refresh", std::nullopt, std::nullopt});
    std::unique_ptr<APIClient> client;
    PageCountStore store{folder.path() / "Pavlune" / "document-page-counts.json"};
};

TEST_F(PageCountServiceTest, RefreshReplacesTheFileWithTheListedDocuments) {
    service.setRoutes({{"routes",
                        {{{"method", "GET"},
                          {"path", "/documents"},
                          {"response",
                           {{"json",
                             {{"documents",
                               {{{"documentID", "1718000000000"},
                                 {"data", {{"title", "a"}, {"pageCount", 3}, {"createdTime", 1718000000}}}},
                                {{"documentID", 12}},
                                {{"id", "13"}, {"pageCount", -4}, {"createdTime", -1}},
                                {{"documentID", "abc"}, {"pageCount", 7}},
                                {{"documentID", "14"}, {"pageCount", "2"}, {"createdTime", "1700000000"}}}}}}}}}}}});
    PageCountService pageCounts(*client, store, log);

    const SavingsSnapshot expected{{{1718000000000, 3}, {12, 0}, {13, 0}, {14, 2}},
                                   {{1718000000000, 1718000000}, {14, 1700000000}}};
    EXPECT_EQ(runTask(pageCounts.refresh()), expected);
    EXPECT_EQ(Json::parse(readTextFile(store.path())),
              Json::parse(R"({"pages":{"1718000000000":3,"12":0,"13":0,"14":2},)"
                          R"("created":{"1718000000000":1718000000,"14":1700000000}})"));
    EXPECT_EQ(store.load(), expected);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/documents");
}

TEST_F(PageCountServiceTest, AFailedListingLeavesTheFileAsItWas) {
    const std::string before = readTextFile(store.path());
    service.setRoutes({{"routes",
                        {{{"path", "/documents"},
                          {"responses",
                           {{{"status", 500}, {"json", {{"error", "busy"}}}}, {{"body", "<html>busy</html>"}}}}}}}});
    PageCountService pageCounts(*client, store, log);
    EXPECT_THROW(runTask(pageCounts.refresh()), APIError);
    EXPECT_THROW(runTask(pageCounts.refresh()), JsonError);
    EXPECT_EQ(readTextFile(store.path()), before);
}

// The service's list lags behind its uploads: a count recorded before a refresh whose list does
// not hold the document yet stays, over as many refreshes as it takes, until a list holds it.
TEST_F(PageCountServiceTest, ARecordedCountStaysUntilAListHoldsTheDocument) {
    const Json without = {{"json", {{"documents", {{{"documentID", "12"}, {"pageCount", 2}, {"createdTime", 1700000001}}}}}}};
    const Json with = {{"json",
                        {{"documents",
                          {{{"documentID", "12"}, {"pageCount", 2}, {"createdTime", 1700000001}},
                           {{"documentID", "1800000000000"}, {"pageCount", 6}, {"createdTime", 1800000005}}}}}}};
    service.setRoutes({{"routes", {{{"path", "/documents"}, {"responses", {without, without, with, without}}}}}});
    PageCountService pageCounts(*client, store, log);
    pageCounts.record(1800000000000, 7, 1800000000);

    const SavingsSnapshot kept{{{12, 2}, {1800000000000, 7}}, {{12, 1700000001}, {1800000000000, 1800000000}}};
    for (int refresh = 1; refresh <= 2; ++refresh) {
        SCOPED_TRACE(refresh);
        EXPECT_EQ(runTask(pageCounts.refresh()), kept);
        EXPECT_EQ(store.load(), kept);
    }
    // Listed: the list's own values from now on, and the record is done with.
    const SavingsSnapshot listed{{{12, 2}, {1800000000000, 6}}, {{12, 1700000001}, {1800000000000, 1800000005}}};
    EXPECT_EQ(runTask(pageCounts.refresh()), listed);
    const SavingsSnapshot gone{{{12, 2}}, {{12, 1700000001}}};
    EXPECT_EQ(runTask(pageCounts.refresh()), gone);
    EXPECT_EQ(store.load(), gone);
}

}  // namespace
