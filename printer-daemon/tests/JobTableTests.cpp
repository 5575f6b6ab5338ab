#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "JobTable.h"

using namespace pavlune;

namespace {

constexpr std::int32_t maxID = std::numeric_limits<std::int32_t>::max();
using namespace std::chrono_literals;
using Found = JobTable::Found;

// A table whose time-outs follow `clock`, which the test moves on by hand.
struct TimedTable {
    explicit TimedTable(std::size_t maxUnfinished = 500)
        : table(1, JobTable::Limits{.multipleOperationTimeOut = 300s,
                                    .maxUnfinishedJobs = maxUnfinished,
                                    .now = [this] { return clock; }}) {}
    JobTable::SteadyTime clock{};
    JobTable table;
};

// Makes a job with the given id in the table, in `state`.
void put(JobTable& table, std::int32_t id, IPPJobState state) {
    JobRecord record;
    record.id = id;
    record.state = state;
    table.save(record);
}

std::vector<std::int32_t> ids(const JobTable& table) {
    std::vector<std::int32_t> result;
    for (const JobRecord& record : table.jobs()) result.push_back(record.id);
    return result;
}

}  // namespace

TEST(JobTableTest, NewJobIsPendingAndNotYetInTheTable) {
    JobTable table(42);
    const JobRecord job = table.newJob("report.pdf", "alice");
    EXPECT_EQ(job.id, 42);
    EXPECT_EQ(job.name, "report.pdf");
    EXPECT_EQ(job.userName, "alice");
    EXPECT_EQ(job.state, IPPJobState::pending);
    EXPECT_EQ(job.stateReason, "none");
    EXPECT_FALSE(job.completedAt);
    EXPECT_FALSE(job.storedJobID);
    EXPECT_FALSE(table.find(42));
    EXPECT_EQ(table.nextJobID(), 43);
}

TEST(JobTableTest, IdsRunOnAndWrapToOne) {
    struct Case {
        std::int32_t first;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {1, {1, 2, 3}},
        {1000, {1000, 1001, 1002}},
        {maxID - 1, {maxID - 1, maxID, 1, 2}},
        {maxID, {maxID, 1}},
    };
    for (const Case& c : cases) {
        JobTable table(c.first);
        std::vector<std::int32_t> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) got.push_back(table.newJob("", "").id);
        EXPECT_EQ(got, c.expected) << "first id " << c.first;
    }
}

TEST(JobTableTest, RefusesAFirstIdBelowOne) {
    EXPECT_THROW(JobTable(0), std::invalid_argument);
    EXPECT_THROW(JobTable(-5), std::invalid_argument);
}

TEST(JobTableTest, RandomFirstIdIsBetweenOneAndAThousand) {
    for (int i = 0; i < 200; ++i) {
        const std::int32_t id = JobTable::randomFirstJobID();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 1000);
    }
}

TEST(JobTableTest, SaveReplacesTheRecordWithTheSameId) {
    JobTable table(1);
    JobRecord job = table.newJob("first", "alice");
    table.save(job);
    job.state = IPPJobState::completed;
    job.stateReason = "job-completed-successfully";
    job.storedJobID = "0f0e7b54-4a8c-4f5e-9a55-1d3a6c0b7e21";
    table.save(job);
    EXPECT_EQ(table.find(1), job);
    EXPECT_EQ(table.jobs().size(), 1u);
}

TEST(JobTableTest, FinishedStatesAreCanceledAbortedAndCompleted) {
    const std::pair<IPPJobState, bool> cases[] = {
        {IPPJobState::pending, false},  {IPPJobState::pendingHeld, false}, {IPPJobState::processing, false},
        {IPPJobState::processingStopped, false}, {IPPJobState::canceled, true}, {IPPJobState::aborted, true},
        {IPPJobState::completed, true},
    };
    for (const auto& [state, finished] : cases) {
        JobRecord record;
        record.state = state;
        EXPECT_EQ(record.isFinished(), finished) << rawValue(state);
        EXPECT_EQ(record.isWaiting(), !finished) << rawValue(state);
    }
}

TEST(JobTableTest, KeepsTheHundredFinishedJobsWithTheHighestIds) {
    JobTable table(1);
    for (std::int32_t id = 1; id <= 101; ++id) put(table, id, id % 2 ? IPPJobState::completed : IPPJobState::aborted);
    EXPECT_FALSE(table.find(1));
    EXPECT_TRUE(table.find(2));
    EXPECT_EQ(table.jobs().size(), 100u);
}

TEST(JobTableTest, WaitingJobsAreNeverPrunedNorCounted) {
    JobTable table(1);
    for (std::int32_t id = 1; id <= 500; ++id) put(table, id, IPPJobState::pending);
    for (std::int32_t id = 501; id <= 700; ++id) put(table, id, IPPJobState::canceled);
    EXPECT_EQ(table.waitingJobCount(), 500u);
    EXPECT_EQ(table.jobs().size(), 600u);
    EXPECT_TRUE(table.find(1));   // the oldest waiting job stays
    EXPECT_FALSE(table.find(600));
    EXPECT_TRUE(table.find(601));
}

TEST(JobTableTest, PrunesByIdNotByAgeAfterAWrap) {
    JobTable table(1);
    put(table, 2'000'000'000, IPPJobState::completed);  // older, high id
    for (std::int32_t id = 3; id <= 101; ++id) put(table, id, IPPJobState::completed);
    ASSERT_EQ(table.jobs().size(), 100u);
    put(table, 102, IPPJobState::completed);
    EXPECT_FALSE(table.find(3));
    EXPECT_TRUE(table.find(2'000'000'000));
}

TEST(JobTableTest, JobsAreListedLowestIdFirst) {
    JobTable table(1);
    for (std::int32_t id : {30, 4, 17}) put(table, id, IPPJobState::pending);
    EXPECT_EQ(ids(table), (std::vector<std::int32_t>{4, 17, 30}));
}

TEST(JobTableTest, CopiesDoNotChangeTheTable) {
    JobTable table(1);
    put(table, 9, IPPJobState::pending);
    std::optional<JobRecord> copy = table.find(9);
    ASSERT_TRUE(copy);
    copy->state = IPPJobState::canceled;
    EXPECT_EQ(table.find(9)->state, IPPJobState::pending);
    EXPECT_EQ(table.waitingJobCount(), 1u);
}

TEST(JobTableTest, JobIdFromURI) {
    const std::pair<std::string_view, std::optional<std::int32_t>> cases[] = {
        {"ipp://localhost:9563/jobs/5", 5},
        {"ipp://localhost:9563/jobs/5/", 5},
        {"ipp://localhost:9563/jobs//5//", 5},
        {"ipp://elsewhere/printers/x/17", 17},  // only the last piece counts
        {"5", 5},
        {"/jobs/+5", 5},
        {"/jobs/-5", -5},
        {"/jobs/2147483647", maxID},
        {"/jobs/-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"/jobs/2147483648", std::nullopt},
        {"/jobs/five", std::nullopt},
        {"/jobs/5x", std::nullopt},
        {"/jobs/ 5", std::nullopt},
        {"/jobs/+-5", std::nullopt},
        {"/jobs/+", std::nullopt},
        {"/jobs/0x10", std::nullopt},
        {"", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) EXPECT_EQ(JobTable::jobIDFromURI(uri), expected) << uri;
}

TEST(JobTableTest, FindJobPrefersTheJobIdOverTheURI) {
    JobTable table(1);
    put(table, 5, IPPJobState::pending);
    put(table, 8, IPPJobState::completed);
    struct Case {
        std::optional<std::int32_t> jobID;
        std::optional<std::string_view> jobURI;
        std::optional<std::int32_t> found;
    };
    const Case cases[] = {
        {5, std::nullopt, 5},
        {7, "ipp://localhost:9563/jobs/5", std::nullopt},  // "job-id" given: the URI is not consulted
        {8, "ipp://localhost:9563/jobs/5", 8},
        {std::nullopt, "ipp://localhost:9563/jobs/5", 5},
        {std::nullopt, "ipp://localhost:9563/jobs/5/", 5},
        {std::nullopt, "ipp://localhost:9563/jobs/five", std::nullopt},
        {std::nullopt, "ipp://localhost:9563/jobs/6", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto job = table.findJob(c.jobID, c.jobURI);
        EXPECT_EQ(job ? std::optional(job->id) : std::nullopt, c.found)
            << c.jobID.value_or(-1) << " " << c.jobURI.value_or("(none)");
    }
}

TEST(JobTableTest, ConcurrentRequestsGetDistinctConsecutiveIds) {
    JobTable table(1);
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::vector<std::int32_t>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&table, &taken, t] {
            for (int i = 0; i < perThread; ++i) {
                JobRecord job = table.newJob("", "");
                taken[t].push_back(job.id);
                job.state = i % 2 ? IPPJobState::completed : IPPJobState::pending;
                table.save(job);
                // A reader, as Get-Jobs reads: a bounded selection.
                (void)table.jobs([](const JobRecord& record) { return record.isWaiting(); }, 100);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    std::set<std::int32_t> all;
    for (const auto& list : taken) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), threads * perThread);
    EXPECT_EQ(table.waitingJobCount(), static_cast<std::size_t>(threads * perThread / 2));
    EXPECT_EQ(table.jobs().size(), static_cast<std::size_t>(threads * perThread / 2) + JobTable::maxFinishedJobs);
}

TEST(JobTableTest, AJobWithoutItsDocumentTimesOutAndIsAborted) {
    TimedTable timed;
    JobTable& table = timed.table;
    const auto first = table.addWaitingJob("a", "alice");
    timed.clock += 100s;
    const auto second = table.addWaitingJob("b", "alice");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(table.find(first->id));  // in the table at once, pending
    EXPECT_EQ(table.find(first->id)->state, IPPJobState::pending);

    timed.clock += 199s;  // 299 s after the first
    EXPECT_TRUE(table.expireOverdue().empty());
    // A Send-Document without content restarts the time-out.
    EXPECT_EQ(table.renew(first->id).found, Found::awaitingDocument);

    timed.clock += 101s;  // the second job's 300 s
    EXPECT_EQ(table.expireOverdue(), std::vector<std::int32_t>{second->id});
    const auto expired = table.find(second->id);
    EXPECT_EQ(expired->state, IPPJobState::aborted);
    EXPECT_EQ(expired->stateReason, "aborted-by-system");
    EXPECT_TRUE(expired->completedAt);
    EXPECT_EQ(table.waitingJobCount(), 1u);

    timed.clock += 198s;
    EXPECT_TRUE(table.expireOverdue().empty());
    timed.clock += 1s;  // 300 s after the renewal
    EXPECT_EQ(table.expireOverdue(), std::vector<std::int32_t>{first->id});
    EXPECT_EQ(table.waitingJobCount(), 0u);
    EXPECT_EQ(table.renew(first->id).found, Found::notAwaiting);
    EXPECT_TRUE(table.expireOverdue().empty());
}

TEST(JobTableTest, OnlyJobsAwaitingTheirDocumentTimeOut) {
    TimedTable timed;
    JobTable& table = timed.table;
    const auto claimed = table.addWaitingJob("", "");
    const auto canceled = table.addWaitingJob("", "");
    const auto settled = table.addWaitingJob("", "");
    ASSERT_TRUE(claimed && canceled && settled);
    ASSERT_EQ(table.claim(claimed->id).found, Found::awaitingDocument);
    ASSERT_EQ(table.cancel(canceled->id).found, Found::awaitingDocument);
    JobRecord done = table.claim(settled->id).job;
    done.state = IPPJobState::completed;
    table.save(done);

    timed.clock += 24h;
    EXPECT_TRUE(table.expireOverdue().empty());
    EXPECT_EQ(table.find(claimed->id)->state, IPPJobState::processing);  // being stored: never cut short
    EXPECT_EQ(table.find(canceled->id)->state, IPPJobState::canceled);
    EXPECT_EQ(table.find(settled->id)->state, IPPJobState::completed);
}

TEST(JobTableTest, UnfinishedJobsAreBoundedAndFinishedOnesFreeTheirPlace) {
    TimedTable timed(3);
    JobTable& table = timed.table;
    std::vector<std::int32_t> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(table.addWaitingJob("", "").value().id);
    EXPECT_FALSE(table.addWaitingJob("", ""));
    EXPECT_EQ(table.nextJobID(), 4);  // a refused job takes no id

    // A job being stored still counts; a finished one does not.
    JobRecord claimed = table.claim(taken[0]).job;
    EXPECT_FALSE(table.addWaitingJob("", ""));
    claimed.state = IPPJobState::completed;
    table.save(claimed);
    EXPECT_TRUE(table.addWaitingJob("", ""));
    EXPECT_FALSE(table.addWaitingJob("", ""));

    table.cancel(taken[1]);
    EXPECT_TRUE(table.addWaitingJob("", ""));

    // Print-Job's jobs never wait, so the bound does not hold them up.
    JobRecord printed = table.newJob("", "");
    printed.state = IPPJobState::completed;
    table.save(printed);
    EXPECT_TRUE(table.find(printed.id));

    timed.clock += 300s;
    EXPECT_EQ(table.expireOverdue().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(table.addWaitingJob("", ""));
}

TEST(JobTableTest, ChecksAndChangesActOnlyOnJobsAwaitingTheirDocument) {
    struct Case {
        IPPJobState state;
        Found found;
    };
    const Case cases[] = {
        {IPPJobState::pending, Found::awaitingDocument},   {IPPJobState::pendingHeld, Found::awaitingDocument},
        {IPPJobState::processing, Found::notAwaiting},     {IPPJobState::completed, Found::notAwaiting},
        {IPPJobState::aborted, Found::notAwaiting},        {IPPJobState::canceled, Found::notAwaiting},
    };
    for (const Case& c : cases) {
        TimedTable timed;
        JobTable& table = timed.table;
        for (std::int32_t id : {1, 2, 3}) put(table, id, c.state);

        const auto claimed = table.claim(1);
        EXPECT_EQ(claimed.found, c.found) << rawValue(c.state);
        const auto renewed = table.renew(2);
        EXPECT_EQ(renewed.found, c.found) << rawValue(c.state);
        const auto canceled = table.cancel(3);
        EXPECT_EQ(canceled.found, c.found) << rawValue(c.state);
        if (c.found == Found::awaitingDocument) {
            EXPECT_EQ(claimed.job.state, IPPJobState::processing);
            EXPECT_EQ(table.find(1)->state, IPPJobState::processing);
            EXPECT_EQ(renewed.job.state, c.state);
            EXPECT_EQ(canceled.job.state, IPPJobState::canceled);
            EXPECT_EQ(canceled.job.stateReason, "job-canceled-by-user");
            EXPECT_TRUE(canceled.job.completedAt);
            EXPECT_EQ(table.find(3), canceled.job);
        } else {
            for (std::int32_t id : {1, 2, 3}) EXPECT_EQ(table.find(id)->state, c.state) << rawValue(c.state);
            EXPECT_EQ(claimed.job.state, c.state);
        }
    }
    JobTable empty(1);
    EXPECT_EQ(empty.claim(5).found, Found::none);
    EXPECT_EQ(empty.renew(5).found, Found::none);
    EXPECT_EQ(empty.cancel(5).found, Found::none);
}

TEST(JobTableTest, OnlyOneOfConcurrentClaimsWins) {
    constexpr int threads = 4;
    for (int trial = 0; trial < 50; ++trial) {
        JobTable table(1);
        const std::int32_t id = table.addWaitingJob("", "").value().id;
        std::atomic<int> winners = 0;
        std::latch start(threads);
        std::vector<std::thread> rivals;
        for (int t = 0; t < threads; ++t) {
            rivals.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto change = t % 2 ? table.claim(id) : table.cancel(id);
                if (change.found == Found::awaitingDocument) ++winners;
            });
        }
        for (std::thread& rival : rivals) rival.join();
        ASSERT_EQ(winners, 1) << "trial " << trial;
    }
}

TEST(JobTableTest, ASelectionStopsAtItsLimitLowestIdFirst) {
    JobTable table(1);
    for (std::int32_t id = 1; id <= 50; ++id) put(table, id, id % 2 ? IPPJobState::pending : IPPJobState::completed);
    const auto pending = [](const JobRecord& job) { return job.state == IPPJobState::pending; };
    const auto listed = table.jobs(pending, 3);
    std::vector<std::int32_t> got;
    for (const JobRecord& job : listed) got.push_back(job.id);
    EXPECT_EQ(got, (std::vector<std::int32_t>{1, 3, 5}));
    EXPECT_TRUE(table.jobs(pending, 0).empty());
    EXPECT_EQ(table.jobs(pending, 1000).size(), 25u);
}
