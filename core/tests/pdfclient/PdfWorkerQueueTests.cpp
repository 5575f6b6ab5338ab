#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "RunTask.h"
#include "async/CancellationError.h"
#include "pdfclient/PdfWorkerQueue.h"

namespace pavlune {
namespace {

using testing_support::runTask;
using Lane = PdfWorkerQueue::Lane;
using Turn = PdfWorkerQueue::Turn;

// Work that stands for a request: it records its name when it reaches the worker. The lane's
// thread can be held at a door, so requests pile up behind it as behind a long one.
class Requests {
public:
    std::function<void(PdfWorkerClient&)> named(std::string name) {
        return [this, name](PdfWorkerClient&) {
            std::lock_guard lock(mutex_);
            served_.push_back(name);
        };
    }
    // Held at the door until open(); returns once the lane's thread is there.
    QCoro::Task<> holdAtDoor(PdfWorkerQueue& queue, Lane lane) {
        auto held = queue.run(lane, Turn::inOrder, {}, [this](PdfWorkerClient&) {
            entered_.set_value();
            opened_.wait();
        });
        entered_.get_future().wait();
        return held;
    }
    void open() { door_.set_value(); }
    std::vector<std::string> served() {
        std::lock_guard lock(mutex_);
        return served_;
    }

private:
    std::promise<void> entered_;
    std::promise<void> door_;
    std::shared_future<void> opened_ = door_.get_future().share();
    std::mutex mutex_;
    std::vector<std::string> served_;
};

// How a queued request ended: its name, or that it was withdrawn.
QCoro::Task<std::string> outcome(QCoro::Task<> request, std::string name) {
    try {
        co_await request;
        co_return name;
    } catch (const CancellationError&) {
        co_return "withdrawn";
    }
}

// A drag through the document: each page's render asked as it comes into view, withdrawn as it
// leaves. The page stopped on is drawn first, the pages passed never; the rest of the lane's work
// (an export) follows in its turn.
TEST(PdfWorkerQueueTest, RendersNewestFirstAndPagesScrolledPastNeverReachTheWorker) {
    PdfWorkerQueue queue(PdfWorkerClient::Options{});
    Requests requests;
    auto busy = requests.holdAtDoor(queue, Lane::library);
    std::vector<QCoro::Task<std::string>> ends;
    ends.push_back(outcome(queue.run(Lane::library, Turn::inOrder, {}, requests.named("export")), "export"));
    std::vector<CancellationToken> inView;
    for (int page = 1; page <= 6; ++page) {
        inView.emplace_back();
        const std::string name = "page " + std::to_string(page);
        ends.push_back(outcome(queue.run(Lane::library, Turn::view, inView.back(), requests.named(name)), name));
    }
    for (int page = 1; page <= 4; ++page) inView[static_cast<std::size_t>(page - 1)].cancel();
    EXPECT_EQ(queue.waiting(Lane::library), 3u);  // the export and the two pages still in view
    requests.open();
    runTask(std::move(busy));
    std::vector<std::string> ended;
    for (auto& end : ends) ended.push_back(runTask(std::move(end)));
    EXPECT_EQ(ended, (std::vector<std::string>{"export", "withdrawn", "withdrawn", "withdrawn", "withdrawn", "page 5",
                                               "page 6"}));
    EXPECT_EQ(requests.served(), (std::vector<std::string>{"page 6", "page 5", "export"}));
}

TEST(PdfWorkerQueueTest, AWithdrawnRequestFailsAtOnceAndOneCancelledBeforeItIsAskedNeverQueues) {
    PdfWorkerQueue queue(PdfWorkerClient::Options{});
    Requests requests;
    auto busy = requests.holdAtDoor(queue, Lane::library);
    CancellationToken leaving;
    auto render = queue.run(Lane::library, Turn::view, leaving, requests.named("render"));
    leaving.cancel();
    // Withdrawn while the lane is still held: the wait ends without the lane.
    EXPECT_THROW(runTask(std::move(render)), CancellationError);
    CancellationToken gone;
    gone.cancel();
    EXPECT_THROW(runTask(queue.run(Lane::library, Turn::view, gone, requests.named("late"))), CancellationError);
    EXPECT_EQ(queue.waiting(Lane::library), 0u);
    requests.open();
    runTask(std::move(busy));
    EXPECT_TRUE(requests.served().empty());
}

// Print jobs have their own worker: a long export or a pile of renders never holds them up.
TEST(PdfWorkerQueueTest, PrintRequestsNeverWaitBehindTheLibrary) {
    PdfWorkerQueue queue(PdfWorkerClient::Options{});
    Requests requests;
    auto busy = requests.holdAtDoor(queue, Lane::library);
    std::vector<QCoro::Task<>> renders;
    for (int i = 0; i < 4; ++i) renders.push_back(queue.run(Lane::library, Turn::view, {}, requests.named("render")));
    runTask(queue.run(Lane::print, Turn::inOrder, {}, requests.named("package")));
    EXPECT_EQ(requests.served(), std::vector<std::string>{"package"});
    requests.open();
    runTask(std::move(busy));
    for (auto& render : renders) runTask(std::move(render));
    EXPECT_EQ(requests.served().size(), 5u);
}

TEST(PdfWorkerQueueTest, AFailureOfTheWorkIsThrownToItsCaller) {
    PdfWorkerQueue queue(PdfWorkerClient::Options{});
    auto failing = queue.run(Lane::print, Turn::inOrder, {}, [](PdfWorkerClient&) {
        throw PdfWorkerError(PdfWorkerError::Kind::crashed, "test");
    });
    try {
        runTask(std::move(failing));
        ADD_FAILURE() << "no failure";
    } catch (const PdfWorkerError& error) {
        EXPECT_EQ(error.kind(), PdfWorkerError::Kind::crashed);
    }
}

}  // namespace
}  // namespace pavlune
