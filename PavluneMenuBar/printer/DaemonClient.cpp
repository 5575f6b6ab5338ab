#include "printer/DaemonClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>

#include "Error.h"
#include "FileWrite.h"
#include "UniqueFd.h"
#include "async/ResumeLater.h"
#include "printer/DaemonClientError.h"

namespace pavlune {

struct DaemonClient::Connection {
    std::unique_ptr<LinkClient> link;
    // Declared after the link so that they go first: they watch its descriptor.
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;

    // The write notifier is on only while the link has bytes the socket has not taken.
    void watchWrites() { writer->setEnabled(link->isOpen() && link->wantsWrite()); }
};

namespace {

// The outcome of one request, filled by the link's reply or failure function.
template <class T>
struct CallState {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiting;
    bool finished = false;

    void finish() {
        if (finished) return;
        finished = true;
        // The link's functions run inside its reading and writing; the caller goes on afterwards.
        resumeLater(waiting);
    }
};

// Suspends the caller, starts the request, and hands back its value or throws its failure.
template <class T>
class AwaitCall {
public:
    AwaitCall(std::shared_ptr<CallState<T>> state, std::function<void()> start)
        : state_(std::move(state)), start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        state_->waiting = waiting;
        start_();
    }
    T await_resume() {
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    std::shared_ptr<CallState<T>> state_;
    std::function<void()> start_;
};

struct OpenedDocument {
    UniqueFd document;
    std::optional<std::string> error;
};

// Copies `source` into `destination` through one buffer of DaemonClient::copyChunkBytes; both are
// closed before it returns, whatever happens. Runs on the thread pool.
std::exception_ptr copyDescriptor(UniqueFd source, UniqueFd destination) {
    try {
        std::vector<char> buffer(DaemonClient::copyChunkBytes);
        for (;;) {
            const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SystemError(errno, "cannot read the job's document");
            }
            if (n == 0) return nullptr;
            writeAll(destination.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                     "cannot write the job's document");
        }
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

DaemonClient::DaemonClient(std::function<void()> onJobsArrived, std::filesystem::path socketPath,
                           std::vector<uid_t> acceptedServerUids)
    : socketPath_(std::move(socketPath)),
      acceptedServerUids_(std::move(acceptedServerUids)),
      onJobsArrived_(std::move(onJobsArrived)),
      log_(DiagnosticLog::app()) {}

DaemonClient::~DaemonClient() = default;

DaemonClient::Connection& DaemonClient::currentConnection() {
    if (connection_) return *connection_;

    auto connection = std::make_unique<Connection>();
    Connection* const made = connection.get();
    LinkClient::Handlers handlers{
        .jobsDidArrive = [this] { jobsDidArrive(); },
        .closed = [this, made](const LinkError& why) { connectionClosed(made, why); },
    };
    try {
        connection->link = LinkClient::connect(socketPath_, std::move(handlers), acceptedServerUids_);
    } catch (const std::exception& error) {
        // Nobody listens, or not the daemon: nothing is kept, and the next call tries afresh.
        log_.write(logFileName, "Daemon connection invalidated", &error);
        throw DaemonClientError::unavailable(error.what());
    }

    const int fd = connection->link->fd();
    connection->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connection->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connection->writer->setEnabled(false);
    QObject::connect(connection->reader.get(), &QSocketNotifier::activated, &context_, [made] {
        made->link->readReady();
        made->watchWrites();
    });
    QObject::connect(connection->writer.get(), &QSocketNotifier::activated, &context_, [made] {
        made->link->writeReady();
        made->watchWrites();
    });
    connection_ = std::move(connection);
    return *connection_;
}

void DaemonClient::connectionClosed(Connection* connection, const LinkError& why) {
    // The descriptor is closed already and its number may be reused: stop watching it now.
    connection->reader->setEnabled(false);
    connection->writer->setEnabled(false);
    log_.write(logFileName, "Daemon connection interrupted", &why);
    if (connection_.get() != connection) return;
    ended_.push_back(std::move(connection_));
    // This runs inside the link's own reading or writing; it is dropped once that has returned.
    QMetaObject::invokeMethod(
        &context_,
        [this, connection] {
            std::erase_if(ended_, [connection](const auto& ended) { return ended.get() == connection; });
        },
        Qt::QueuedConnection);
}

template <class T>
QCoro::Task<T> DaemonClient::call(Request<T> request) {
    Connection& connection = currentConnection();
    auto state = std::make_shared<CallState<T>>();
    AwaitCall<T> answer(state, [&connection, &request, state] {
        request(
            *connection.link,
            [state](T value) {
                state->value.emplace(std::move(value));
                state->finish();
            },
            [state](const LinkError& error) {
                // Every failure of the link, an error text in a reply included, is the daemon
                // being unavailable to this call.
                state->error = std::make_exception_ptr(DaemonClientError::unavailable(error.what()));
                state->finish();
            });
        connection.watchWrites();
    });
    co_return co_await answer;
}

void DaemonClient::connect() {
    try {
        currentConnection();
    } catch (const DaemonClientError&) {
        // Logged as the invalidation; the next call tries again.
    }
}

QCoro::Task<DaemonStatus> DaemonClient::status() {
    Request<std::string> request = [](LinkClient& link, auto reply, auto failure) {
        link.status(std::move(reply), std::move(failure));
    };
    const std::string json = co_await call<std::string>(std::move(request));
    co_return DaemonStatus::decode(json);
}

QCoro::Task<std::vector<ReceivedJob>> DaemonClient::pendingJobs() {
    Request<std::string> request = [](LinkClient& link, auto reply, auto failure) {
        link.pendingJobs(std::move(reply), std::move(failure));
    };
    const std::string json = co_await call<std::string>(std::move(request));
    co_return ReceivedJob::decodeList(json);
}

QCoro::Task<> DaemonClient::copyDocument(std::string jobID, std::filesystem::path destination) {
    Request<OpenedDocument> request = [jobID](LinkClient& link, auto reply, auto failure) {
        link.openDocument(
            jobID,
            [reply = std::move(reply)](UniqueFd document, std::optional<std::string> error) {
                reply(OpenedDocument{std::move(document), std::move(error)});
            },
            std::move(failure));
    };
    OpenedDocument opened = co_await call<OpenedDocument>(std::move(request));
    if (!opened.document) throw DaemonClientError::documentUnavailable(opened.error.value_or("unknown"));

    // O_TRUNC keeps the mode of a file already there; fchmod makes it 0600 all the same.
    UniqueFd output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
    if (!output) throw SystemError(errno, "open " + destination.string());
    if (::fchmod(output.get(), 0600) != 0) throw SystemError(errno, "chmod " + destination.string());

    // The copy owns both descriptors and closes them before its result is reported.
    QFuture<std::exception_ptr> copying =
        QtConcurrent::run([source = std::move(opened.document), output = std::move(output)]() mutable {
            return copyDescriptor(std::move(source), std::move(output));
        });
    if (const std::exception_ptr failure = co_await copying) std::rethrow_exception(failure);
}

QCoro::Task<> DaemonClient::finishJob(std::string jobID) {
    Request<bool> request = [jobID](LinkClient& link, auto reply, auto failure) {
        link.finishJob(jobID, std::move(reply), std::move(failure));
    };
    // False means the daemon has no such job (any more): finished all the same. A failed removal
    // comes as an error and throws.
    co_await call<bool>(std::move(request));
}

QCoro::Task<std::map<std::string, std::string>> DaemonClient::collectLogs() {
    Request<std::map<std::string, std::string>> request = [](LinkClient& link, auto reply, auto failure) {
        link.collectLogs(std::move(reply), std::move(failure));
    };
    co_return co_await call<std::map<std::string, std::string>>(std::move(request));
}

void DaemonClient::jobsDidArrive() {
    if (onJobsArrived_) onJobsArrived_();
}

}  // namespace pavlune
