#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AttributeValues.h"
#include "IPPTestClient.h"
#include "IPPValue.h"
#include "JobAttributes.h"

namespace pavlune {
namespace {

using namespace std::chrono_literals;
using TimePoint = JobAttributes::TimePoint;

const TimePoint startedAt = TimePoint{} + 1'700'000'000s;
const TimePoint answeredAt = startedAt + 9500ms;  // job-printer-up-time 10

const JobAttributes attributes{"ipp://localhost:9563/ipp/print", 9563, startedAt};

using daemontest::text;
const IPPValue noValue = IPPValue::outOfBand(IPPValueTag::noValue);

// Job 7 "report" of alice, made 0.4 s after the start.
JobRecord waitingJob() {
    return JobRecord{.id = 7,
                     .name = "report",
                     .userName = "alice",
                     .state = IPPJobState::pending,
                     .stateReason = "none",
                     .createdAt = startedAt + 400ms,
                     .completedAt = std::nullopt,
                     .storedJobID = std::nullopt};
}

// The same job stored 2.9 s after the start.
JobRecord storedJob() {
    JobRecord job = waitingJob();
    job.state = IPPJobState::completed;
    job.stateReason = "job-completed-successfully";
    job.completedAt = startedAt + 2900ms;
    job.storedJobID = "spool-id";
    return job;
}

// The whole group, pinned: names, order, value tags and values. "time-at-processing" and
// "time-at-completed" are the settling time, or one noValue while the job waits.
std::vector<IPPAttribute> expectedGroup(std::int32_t state, const std::string& reason, const IPPValue& settled) {
    return {
        {"job-uri", text(IPPValueTag::uri, "ipp://localhost:9563/jobs/7")},
        {"job-id", IPPValue::integer(7)},
        {"job-state", IPPValue::enumValue(state)},
        {"job-state-reasons", text(IPPValueTag::keyword, reason)},
        {"job-printer-uri", text(IPPValueTag::uri, "ipp://localhost:9563/ipp/print")},
        {"job-name", text(IPPValueTag::nameWithoutLanguage, "report")},
        {"job-originating-user-name", text(IPPValueTag::nameWithoutLanguage, "alice")},
        {"job-printer-up-time", IPPValue::integer(10)},
        {"time-at-creation", IPPValue::integer(1)},
        {"time-at-processing", settled},
        {"time-at-completed", settled},
    };
}

TEST(JobAttributesTest, FullGroupOfAWaitingAndAStoredJob) {
    struct Case {
        std::string label;
        JobRecord job;
        std::vector<IPPAttribute> expected;
    };
    for (const Case& c : {Case{"waiting", waitingJob(), expectedGroup(3, "none", noValue)},
                          Case{"stored", storedJob(),
                               expectedGroup(9, "job-completed-successfully", IPPValue::integer(3))}}) {
        const auto group = attributes.group(c.job, true, answeredAt);
        EXPECT_EQ(group.tag, IPPGroupTag::job) << c.label;
        ASSERT_EQ(group.attributes.size(), JobAttributes::fullCount) << c.label;
        for (std::size_t row = 0; row < c.expected.size(); ++row) {
            EXPECT_EQ(group.attributes[row], c.expected[row]) << c.label << ", " << c.expected[row].name;
        }
    }
}

TEST(JobAttributesTest, ShortGroupIsTheFirstFour) {
    const auto group = attributes.group(storedJob(), false, answeredAt);
    EXPECT_EQ(group.tag, IPPGroupTag::job);
    const auto whole = expectedGroup(9, "job-completed-successfully", IPPValue::integer(3));
    EXPECT_EQ(group.attributes, std::vector(whole.begin(), whole.begin() + JobAttributes::shortCount));
}

TEST(JobAttributesTest, RequestedNamesSelectInTheGroupsOrder) {
    const std::vector<std::string> full = testkit::attributeNames(attributes.group(waitingJob(), true, answeredAt));
    struct Case {
        std::string label;
        std::vector<std::string> requested;
        std::vector<std::string> expected;
    };
    for (const Case& c : {
             Case{"twoNames", {"job-state", "job-id"}, {"job-id", "job-state"}},
             Case{"all", {"job-id", "all"}, full},
             Case{"jobDescription", {"job-description"}, full},
             Case{"jobStatus", {"job-status"}, full},
             // Only the three names above are groups here.
             Case{"jobTemplate", {"job-template"}, {}},
             Case{"printerDescription", {"printer-description"}, {}},
             Case{"none", {}, {}},
             Case{"duplicatesAndUnknown", {"job-name", "no-such-thing", "job-name"}, {"job-name"}},
             Case{"exactNamesOnly", {"Job-Id", "job-i", "ALL"}, {}},
         }) {
        const auto group = attributes.group(waitingJob(), c.requested, answeredAt);
        EXPECT_EQ(group.tag, IPPGroupTag::job) << c.label;
        EXPECT_EQ(testkit::attributeNames(group), c.expected) << c.label;
    }
    // A selected attribute is the one of the whole group.
    EXPECT_EQ(attributes.group(waitingJob(), std::vector<std::string>{"time-at-completed"}, answeredAt).attributes,
              std::vector{IPPAttribute("time-at-completed", noValue)});
}

TEST(JobAttributesTest, ReportsThePrinterURIItIsGivenAndJobURIsOnItsPort) {
    const JobAttributes onOtherPort{"ipp://localhost:631/ipp/print", 631, startedAt};
    const auto group = onOtherPort.group(waitingJob(), true, answeredAt);
    EXPECT_EQ(group.attributes[0], IPPAttribute::uri("job-uri", "ipp://localhost:631/jobs/7"));
    EXPECT_EQ(group.attributes[4], IPPAttribute::uri("job-printer-uri", "ipp://localhost:631/ipp/print"));
    EXPECT_EQ(onOtherPort.jobURI(2'147'483'647), "ipp://localhost:631/jobs/2147483647");
}

}  // namespace
}  // namespace pavlune
