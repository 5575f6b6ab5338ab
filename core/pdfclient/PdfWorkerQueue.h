#pragma once

// The application's way to its PDF workers. Requests wait in the application's own queue, never
// on a thread of Qt's pool: each lane has one worker and one thread that talks to it, and only
// that thread ever waits on the worker; the caller's coroutine resumes on its own thread when the
// answer is in. Print jobs have a lane and a worker of their own, so they never wait behind the
// viewer or an export, and the library's worker runs at a lower CPU priority. In the library's
// lane the view's renders come first, newest first (the page the user stopped on before the pages
// passed on the way), then the rest in turn. A request whose token is cancelled while it waits is
// withdrawn and never reaches the worker; one already with the worker runs to its end.

#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoro/QCoroTask>
#include <QFuture>

#include "PdfWorkerProtocol.h"
#include "async/CancellationToken.h"
#include "pdfclient/PdfWorkerClient.h"

namespace pavlune {

class PdfWorkerQueue {
public:
    enum class Lane { print, library };
    // Within a lane: renders for the view, newest first, before the rest, oldest first.
    enum class Turn { view, inOrder };

    explicit PdfWorkerQueue(PdfWorkerClient::Options options);
    // Requests still waiting fail with CancellationError; the workers are ended and reaped.
    ~PdfWorkerQueue();
    PdfWorkerQueue(const PdfWorkerQueue&) = delete;
    PdfWorkerQueue& operator=(const PdfWorkerQueue&) = delete;

    // The application's, with the default limits; never destroyed (see stop()).
    static PdfWorkerQueue& shared();

    // Runs `work` with the lane's worker on the lane's thread; its failure is thrown here. Throws
    // CancellationError when `cancel` is cancelled before the work reaches the worker.
    QCoro::Task<> run(Lane lane, Turn turn, CancellationToken cancel, std::function<void(PdfWorkerClient&)> work);

    QCoro::Task<std::int64_t> countPages(std::filesystem::path pdf);
    QCoro::Task<PdfWorkerProtocol::PackageReply> buildPackagePages(std::filesystem::path root, std::int64_t pages);
    QCoro::Task<std::optional<PdfWorkerClient::RenderedContent>> renderContentPage(PdfWorkerProtocol::RenderRequest request,
                                                                                   CancellationToken cancel = {});
    // As renderContentPage, waiting on this thread: for tools and tests only, never on a thread
    // that other work needs.
    std::optional<PdfWorkerClient::RenderedContent> renderContentPageHere(PdfWorkerProtocol::RenderRequest request);
    QCoro::Task<> exportDocument(PdfWorkerProtocol::ExportRequest request, std::int64_t pages);
    QCoro::Task<std::string> finishTestPage(std::filesystem::path pdf);

    // Ends every lane's worker once its request is done; the next request starts one with these
    // options (tests, drivers).
    void setOptions(PdfWorkerClient::Options options);
    // Ends and reaps every lane's worker once its request is done: for a program's exit.
    void stop();
    // The lane's running worker, or 0, once its request in progress is done (tests, benches).
    pid_t pid(Lane lane) const;
    // Requests waiting in the lane, not yet with its worker (tests, benches).
    std::size_t waiting(Lane lane) const;

private:
    struct Request;
    class Worker;

    Worker& worker(Lane lane) const;
    // Queues `work` in the lane; the future says when it is done, `added` how it ended.
    QFuture<void> add(Lane lane, Turn turn, CancellationToken cancel, std::function<void(PdfWorkerClient&)> work,
                      std::shared_ptr<Request>* added);

    std::array<std::unique_ptr<Worker>, 2> workers_;
};

}  // namespace pavlune
