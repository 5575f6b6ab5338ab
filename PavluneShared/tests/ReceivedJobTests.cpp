#include <gtest/gtest.h>

#include <chrono>

#include "Json.h"
#include "ReceivedJob.h"

using namespace pavlune;
using namespace std::chrono;

namespace {

// 2026-03-01T09:15:07Z
constexpr sys_seconds sampleTime{seconds{1772356507}};

ReceivedJob sampleJob() {
    return {"0b6f1c9e-3a41-4d2a-9f3e-5c7d8e9fa0b1", 42, "Report / Q1 \"final\"", "alice", 501,
            sampleTime, 123456};
}

Json sampleJson() {
    return Json::parse(R"({"id":"0b6f1c9e-3a41-4d2a-9f3e-5c7d8e9fa0b1","ippJobID":42,"title":"t",
        "userName":"alice","uid":501,"receivedAt":"2026-03-01T09:15:07Z","documentBytes":123456})");
}

}  // namespace

TEST(ReceivedJob, RoundTripDropsOnlyTheFractionOfTheTime) {
    ReceivedJob job = sampleJob();
    job.receivedAt = sampleTime + milliseconds{999};
    const std::string text = job.encode();
    const Json written = Json::parse(text);
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(written["receivedAt"], "2026-03-01T09:15:07Z");
    EXPECT_EQ(written["ippJobID"], 42);
    EXPECT_EQ(written["uid"], 501);
    EXPECT_EQ(written["documentBytes"], 123456);

    const ReceivedJob read = ReceivedJob::decode(text);
    EXPECT_NE(read, job);
    ReceivedJob expected = job;
    expected.receivedAt = sampleTime;
    EXPECT_EQ(read, expected);
}

TEST(ReceivedJob, WrittenCompactly) {
    ReceivedJob job = sampleJob();
    job.title = "t";
    const std::string text = job.encode();
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << text;
}

TEST(ReceivedJob, DecodingChecksEveryKey) {
    using Edit = void (*)(Json&);
    const struct {
        const char* what;
        Edit edit;
        bool accepted;
    } cases[] = {
        {"valid", [](Json&) {}, true},
        {"extra key", [](Json& j) { j["spare"] = {1, 2}; }, true},
        {"missing id", [](Json& j) { j.erase("id"); }, false},
        {"missing ippJobID", [](Json& j) { j.erase("ippJobID"); }, false},
        {"missing title", [](Json& j) { j.erase("title"); }, false},
        {"missing userName", [](Json& j) { j.erase("userName"); }, false},
        {"missing uid", [](Json& j) { j.erase("uid"); }, false},
        {"missing receivedAt", [](Json& j) { j.erase("receivedAt"); }, false},
        {"missing documentBytes", [](Json& j) { j.erase("documentBytes"); }, false},
        {"null title", [](Json& j) { j["title"] = nullptr; }, false},
        {"id as number", [](Json& j) { j["id"] = 7; }, false},
        {"ippJobID lowest", [](Json& j) { j["ippJobID"] = INT32_MIN; }, true},
        {"ippJobID highest", [](Json& j) { j["ippJobID"] = INT32_MAX; }, true},
        {"ippJobID above 32 bits", [](Json& j) { j["ippJobID"] = std::int64_t{INT32_MAX} + 1; }, false},
        {"ippJobID below 32 bits", [](Json& j) { j["ippJobID"] = std::int64_t{INT32_MIN} - 1; }, false},
        {"ippJobID as Boolean", [](Json& j) { j["ippJobID"] = true; }, false},
        {"ippJobID as text", [](Json& j) { j["ippJobID"] = "42"; }, false},
        {"uid highest", [](Json& j) { j["uid"] = UINT32_MAX; }, true},
        {"uid negative", [](Json& j) { j["uid"] = -1; }, false},
        {"uid above 32 bits", [](Json& j) { j["uid"] = std::uint64_t{UINT32_MAX} + 1; }, false},
        {"uid fractional", [](Json& j) { j["uid"] = 501.5; }, false},
        {"uid as Boolean", [](Json& j) { j["uid"] = false; }, false},
        {"documentBytes highest", [](Json& j) { j["documentBytes"] = INT64_MAX; }, true},
        {"documentBytes lowest", [](Json& j) { j["documentBytes"] = INT64_MIN; }, true},
        {"documentBytes above 64 bits", [](Json& j) { j["documentBytes"] = std::uint64_t{INT64_MAX} + 1; }, false},
        {"documentBytes below 64 bits", [](Json& j) { j["documentBytes"] = -9.3e18; }, false},
        {"documentBytes as Boolean", [](Json& j) { j["documentBytes"] = true; }, false},
        {"fractional seconds", [](Json& j) { j["receivedAt"] = "2026-03-01T09:15:07.5Z"; }, false},
        {"no zone", [](Json& j) { j["receivedAt"] = "2026-03-01T09:15:07"; }, false},
        {"offset zone", [](Json& j) { j["receivedAt"] = "2026-03-01T18:15:07+09:00"; }, false},
        {"date as number", [](Json& j) { j["receivedAt"] = 1772356507; }, false},
    };
    for (const auto& c : cases) {
        Json object = sampleJson();
        c.edit(object);
        const std::string text = object.dump();
        if (c.accepted) {
            EXPECT_NO_THROW(ReceivedJob::decode(text)) << c.what;
        } else {
            EXPECT_THROW(ReceivedJob::decode(text), JsonError) << c.what;
        }
    }

    const ReceivedJob read = ReceivedJob::decode(sampleJson().dump());
    EXPECT_EQ(read.id, "0b6f1c9e-3a41-4d2a-9f3e-5c7d8e9fa0b1");
    EXPECT_EQ(read.ippJobID, 42);
    EXPECT_EQ(read.title, "t");
    EXPECT_EQ(read.userName, "alice");
    EXPECT_EQ(read.uid, 501u);
    EXPECT_EQ(read.receivedAt, sampleTime);
    EXPECT_EQ(read.documentBytes, 123456);

    EXPECT_THROW(ReceivedJob::decode("[]"), JsonError);
    EXPECT_THROW(ReceivedJob::decode("not json"), JsonError);
}

TEST(ReceivedJob, ListsAreJSONArrays) {
    EXPECT_EQ(ReceivedJob::encodeList({}), "[]");
    EXPECT_TRUE(ReceivedJob::decodeList("[]").empty());

    ReceivedJob second = sampleJob();
    second.id = "1b6f1c9e-3a41-4d2a-9f3e-5c7d8e9fa0b1";
    second.ippJobID = 43;
    const std::vector<ReceivedJob> jobs{sampleJob(), second};
    EXPECT_EQ(ReceivedJob::decodeList(ReceivedJob::encodeList(jobs)), jobs);

    EXPECT_THROW(ReceivedJob::decodeList("{}"), JsonError);
    EXPECT_THROW(ReceivedJob::decodeList("[" + sampleJob().encode() + ",1]"), JsonError);
    EXPECT_THROW(ReceivedJob::decodeList("[" + sampleJob().encode() + ",{}]"), JsonError);
}

TEST(ISO8601Seconds, FormatsUTCWholeSecondsRoundingDown) {
    EXPECT_EQ(formatISO8601Seconds(sampleTime), "2026-03-01T09:15:07Z");
    EXPECT_EQ(formatISO8601Seconds(sys_days{}), "1970-01-01T00:00:00Z");
    // Before 1970 the fraction is still dropped towards the past.
    EXPECT_EQ(formatISO8601Seconds(system_clock::time_point{} - milliseconds{1500}), "1969-12-31T23:59:58Z");
    EXPECT_EQ(formatISO8601Seconds(sys_days{2024y / 2 / 29} + hours{23} + minutes{59} + seconds{59} +
                                   microseconds{999999}),
              "2024-02-29T23:59:59Z");
}

TEST(ISO8601Seconds, ParsesOnlyTheExactForm) {
    EXPECT_EQ(parseISO8601Seconds("2026-03-01T09:15:07Z"), sampleTime);
    EXPECT_EQ(parseISO8601Seconds("2024-02-29T23:59:59Z"), sys_seconds{seconds{1709251199}});
    EXPECT_EQ(parseISO8601Seconds("1969-12-31T23:59:59Z"), sys_seconds{seconds{-1}});
    EXPECT_EQ(parseISO8601Seconds("2000-12-31T00:00:00Z"), sys_days{2000y / 12 / 31});

    const char* refused[] = {
        "",
        "2026-03-01T09:15:07.5Z",
        "2026-03-01T09:15:07.000Z",
        "2026-03-01T09:15:07",
        "2026-03-01T09:15:07+09:00",
        "2026-03-01T09:15:07+0000",
        "2026-03-01T09:15:07z",
        "2026-03-01t09:15:07Z",
        "2026-03-01 09:15:07Z",
        "2026-3-01T09:15:07Z",
        "2026-03-01T9:15:07Z",
        " 2026-03-01T09:15:07Z",
        "2026-03-01T09:15:07Z ",
        "+026-03-01T09:15:07Z",
        "2026-03-0aT09:15:07Z",
        "2026-00-01T09:15:07Z",
        "2026-13-01T09:15:07Z",
        "2026-03-00T09:15:07Z",
        "2026-04-31T09:15:07Z",
        "2023-02-29T09:15:07Z",
        "2100-02-29T09:15:07Z",
        "2026-03-01T24:00:00Z",
        "2026-03-01T23:60:00Z",
        "2026-03-01T23:59:60Z",
        // Outside what the clock can hold.
        "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z",
    };
    for (const char* text : refused) EXPECT_THROW(parseISO8601Seconds(text), JsonError) << text;
}
