#include "pdfclient/PdfWorkerQueue.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <exception>
#include <list>
#include <utility>

#include "async/CancellationError.h"

namespace pavlune {

namespace protocol = PdfWorkerProtocol;

namespace {

// The library's worker gives way to the print lane's and to the application's own threads, so a
// viewer scrolled through a long document does not slow a print job's build.
PdfWorkerClient::Options laneOptions(PdfWorkerQueue::Lane lane, PdfWorkerClient::Options options) {
    if (lane == PdfWorkerQueue::Lane::library) options.lowerPriority = std::max(options.lowerPriority, 10);
    return options;
}

}  // namespace

struct PdfWorkerQueue::Request {
    std::function<void(PdfWorkerClient&)> work;
    CancellationToken cancel;
    Turn turn = Turn::inOrder;
    std::uint64_t order = 0;
    // Only says when it is done: the failure is kept here, under a lock of ours, since Qt's
    // result store is freed by whichever side lets go last, out of ThreadSanitizer's sight.
    QPromise<void> done;
    std::mutex mutex;
    std::exception_ptr failure;

    void finish(std::exception_ptr failed) {
        {
            std::lock_guard lock(mutex);
            failure = std::move(failed);
        }
        done.finish();
    }
    // Taken out, so the caller's thread is the one that frees it.
    void rethrowFailure() {
        std::exception_ptr taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(failure);
        }
        if (taken) std::rethrow_exception(std::move(taken));
    }
};

// One lane: its worker, the requests waiting for it, and the one thread that talks to it. The
// waiting list is shared with the cancellation callbacks, which may outlive the lane.
class PdfWorkerQueue::Worker {
public:
    struct Waiting {
        std::mutex mutex;
        std::condition_variable ready;
        std::list<std::shared_ptr<Request>> requests;
        std::uint64_t nextOrder = 0;
        bool ending = false;

        // Takes `request` out of the list and fails it, if it is still waiting.
        void withdraw(const std::shared_ptr<Request>& request) {
            std::lock_guard lock(mutex);
            const auto it = std::find(requests.begin(), requests.end(), request);
            if (it == requests.end()) return;
            requests.erase(it);
            request->finish(std::make_exception_ptr(CancellationError()));
        }
    };

    explicit Worker(PdfWorkerClient::Options options) : client_(std::move(options)) {}

    ~Worker() {
        {
            std::lock_guard lock(waiting_->mutex);
            waiting_->ending = true;
            for (const auto& request : waiting_->requests) request->finish(std::make_exception_ptr(CancellationError()));
            waiting_->requests.clear();
        }
        waiting_->ready.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::shared_ptr<Waiting> waiting() const { return waiting_; }
    PdfWorkerClient& client() { return client_; }

    void add(const std::shared_ptr<Request>& request) {
        {
            std::lock_guard lock(waiting_->mutex);
            request->order = waiting_->nextOrder++;
            waiting_->requests.push_back(request);
            // Started with the lane's first request: a lane never used costs no thread.
            if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        }
        waiting_->ready.notify_one();
    }

    std::size_t count() const {
        std::lock_guard lock(waiting_->mutex);
        return waiting_->requests.size();
    }

private:
    // The next request to run: a render for the view, newest first, else the oldest. Requests
    // whose token was cancelled are dropped here too, before their callback withdraws them.
    std::shared_ptr<Request> next() {
        auto& requests = waiting_->requests;
        for (auto it = requests.begin(); it != requests.end();) {
            if ((*it)->cancel.isCancelled()) {
                (*it)->finish(std::make_exception_ptr(CancellationError()));
                it = requests.erase(it);
            } else {
                ++it;
            }
        }
        if (requests.empty()) return nullptr;
        auto chosen = requests.begin();
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            const Request& r = **it;
            const Request& c = **chosen;
            if (r.turn == Turn::view && (c.turn != Turn::view || r.order > c.order)) chosen = it;
        }
        std::shared_ptr<Request> request = *chosen;
        requests.erase(chosen);
        return request;
    }

    void serve() {
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(waiting_->mutex);
                waiting_->ready.wait(lock, [this] { return waiting_->ending || !waiting_->requests.empty(); });
                if (waiting_->ending) return;
                request = next();
            }
            if (!request) continue;
            std::exception_ptr failure;
            try {
                request->work(client_);
            } catch (...) {
                failure = std::current_exception();
            }
            request->finish(std::move(failure));
        }
    }

    PdfWorkerClient client_;
    std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
    std::thread thread_;
};

PdfWorkerQueue::PdfWorkerQueue(PdfWorkerClient::Options options) {
    for (std::size_t lane = 0; lane < workers_.size(); ++lane) {
        workers_[lane] = std::make_unique<Worker>(laneOptions(static_cast<Lane>(lane), options));
    }
}

PdfWorkerQueue::~PdfWorkerQueue() = default;

PdfWorkerQueue& PdfWorkerQueue::shared() {
    // Never destroyed: a request may still be under way while the program exits; each worker
    // ends by itself with the application (its channel closes, and it dies with its parent).
    static PdfWorkerQueue* const instance = new PdfWorkerQueue(PdfWorkerClient::Options{});
    return *instance;
}

PdfWorkerQueue::Worker& PdfWorkerQueue::worker(Lane lane) const { return *workers_[static_cast<std::size_t>(lane)]; }

QFuture<void> PdfWorkerQueue::add(Lane lane, Turn turn, CancellationToken cancel,
                                  std::function<void(PdfWorkerClient&)> work, std::shared_ptr<Request>* added) {
    auto request = std::make_shared<Request>();
    request->work = std::move(work);
    request->cancel = std::move(cancel);
    request->turn = turn;
    QFuture<void> done = request->done.future();
    request->done.start();
    worker(lane).add(request);
    *added = std::move(request);
    return done;
}

QCoro::Task<> PdfWorkerQueue::run(Lane lane, Turn turn, CancellationToken cancel,
                                  std::function<void(PdfWorkerClient&)> work) {
    cancel.throwIfCancelled();
    std::shared_ptr<Request> request;
    QFuture<void> done = add(lane, turn, cancel, std::move(work), &request);
    const std::weak_ptr<Worker::Waiting> waiting = worker(lane).waiting();
    const std::weak_ptr<Request> withdrawn = request;
    const CancellationRegistration registration = cancel.onCancel([waiting, withdrawn] {
        const auto list = waiting.lock();
        const auto r = withdrawn.lock();
        if (list && r) list->withdraw(r);
    });
    co_await done;
    request->rethrowFailure();
}

// Each names its work and its task before the wait: g++ 12 destroys twice a temporary handed to
// a coroutine inside co_await.
QCoro::Task<std::int64_t> PdfWorkerQueue::countPages(std::filesystem::path pdf) {
    auto pages = std::make_shared<std::int64_t>(0);
    std::function<void(PdfWorkerClient&)> work = [pdf, pages](PdfWorkerClient& client) { *pages = client.countPages(pdf); };
    auto counting = run(Lane::print, Turn::inOrder, {}, std::move(work));
    co_await counting;
    co_return *pages;
}

QCoro::Task<protocol::PackageReply> PdfWorkerQueue::buildPackagePages(std::filesystem::path root, std::int64_t pages) {
    auto reply = std::make_shared<protocol::PackageReply>();
    std::function<void(PdfWorkerClient&)> work = [root, pages, reply](PdfWorkerClient& client) {
        *reply = client.buildPackagePages(root, pages);
    };
    auto building = run(Lane::print, Turn::inOrder, {}, std::move(work));
    co_await building;
    co_return std::move(*reply);
}

QCoro::Task<std::optional<PdfWorkerClient::RenderedContent>> PdfWorkerQueue::renderContentPage(
    protocol::RenderRequest request, CancellationToken cancel) {
    auto rendered = std::make_shared<std::optional<PdfWorkerClient::RenderedContent>>();
    std::function<void(PdfWorkerClient&)> work = [request, rendered](PdfWorkerClient& client) {
        *rendered = client.renderContentPage(request);
    };
    auto rendering = run(Lane::library, Turn::view, std::move(cancel), std::move(work));
    co_await rendering;
    co_return std::move(*rendered);
}

std::optional<PdfWorkerClient::RenderedContent> PdfWorkerQueue::renderContentPageHere(protocol::RenderRequest request) {
    std::optional<PdfWorkerClient::RenderedContent> rendered;
    std::shared_ptr<Request> added;
    QFuture<void> done = add(
        Lane::library, Turn::view, {},
        [&request, &rendered](PdfWorkerClient& client) { rendered = client.renderContentPage(request); }, &added);
    done.waitForFinished();
    added->rethrowFailure();
    return rendered;
}

QCoro::Task<> PdfWorkerQueue::exportDocument(protocol::ExportRequest request, std::int64_t pages) {
    std::function<void(PdfWorkerClient&)> work = [request, pages](PdfWorkerClient& client) {
        client.exportDocument(request, pages);
    };
    auto writing = run(Lane::library, Turn::inOrder, {}, std::move(work));
    co_await writing;
}

QCoro::Task<std::string> PdfWorkerQueue::finishTestPage(std::filesystem::path pdf) {
    auto page = std::make_shared<std::string>();
    std::function<void(PdfWorkerClient&)> work = [pdf, page](PdfWorkerClient& client) { *page = client.finishTestPage(pdf); };
    auto finishing = run(Lane::library, Turn::inOrder, {}, std::move(work));
    co_await finishing;
    co_return std::move(*page);
}

void PdfWorkerQueue::setOptions(PdfWorkerClient::Options options) {
    for (std::size_t lane = 0; lane < workers_.size(); ++lane) {
        workers_[lane]->client().setOptions(laneOptions(static_cast<Lane>(lane), options));
    }
}

void PdfWorkerQueue::stop() {
    for (auto& worker : workers_) worker->client().stop();
}

pid_t PdfWorkerQueue::pid(Lane lane) const { return worker(lane).client().pid(); }

std::size_t PdfWorkerQueue::waiting(Lane lane) const { return worker(lane).count(); }

}  // namespace pavlune
