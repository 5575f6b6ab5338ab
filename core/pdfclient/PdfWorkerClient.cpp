#include "pdfclient/PdfWorkerClient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "DiagnosticLog.h"
#include "PdfWorkerChannel.h"
#include "pdfclient/PackageFolder.h"

namespace pavlune {

namespace protocol = PdfWorkerProtocol;

namespace {

std::string kindName(PdfWorkerError::Kind kind) {
    switch (kind) {
    case PdfWorkerError::Kind::unavailable: return "the PDF worker cannot be started";
    case PdfWorkerError::Kind::crashed: return "the PDF worker ended";
    case PdfWorkerError::Kind::limitExceeded: return "the PDF worker ran out of its limits";
    case PdfWorkerError::Kind::deadline: return "the PDF worker missed its deadline";
    case PdfWorkerError::Kind::terminated: return "the PDF worker was ended from outside";
    }
    return {};
}

// The few variables the worker may see: where the application's log goes, nothing else.
std::vector<std::string> workerEnvironment(const protocol::Limits& limits) {
    std::vector<std::string> kept;
    for (const char* name : {"HOME", "XDG_STATE_HOME", "PAVLUNE_TEST_LOGS"}) {
        if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A sanitised worker cannot take an address-space limit; its allocator and resident-size
    // bounds stand in for it.
    const auto mb = std::to_string(std::max<std::uint64_t>(limits.addressSpaceBytes >> 20, 64));
    kept.push_back("ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=" + mb + ":malloc_limit_mb=" + mb);
#else
    (void)limits;
#endif
    return kept;
}

// Workers are started from threads that live as long as the process: a worker dies with the
// thread that started it (its parent-death signal), and pool threads come and go. A child starts at
// its starting thread's CPU priority, so each priority has its thread: every thread of the worker
// has it from its first instruction.
class Spawner {
public:
    static Spawner& at(int lowerPriority) {
        struct Spawners {
            std::mutex mutex;
            std::map<int, Spawner*> at;
        };
        static auto* const spawners = new Spawners();  // never destroyed, like their threads
        std::lock_guard lock(spawners->mutex);
        Spawner*& spawner = spawners->at[lowerPriority];
        if (!spawner) spawner = new Spawner(lowerPriority);
        return *spawner;
    }

    int spawn(pid_t* pid, const char* program, posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes,
              char* const* argv, char* const* envp) {
        std::packaged_task<int()> task([=] { return ::posix_spawn(pid, program, actions, attributes, argv, envp); });
        std::future<int> result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return result.get();
    }

private:
    explicit Spawner(int lowerPriority) {
        std::thread([this, lowerPriority] {
            if (lowerPriority > 0) {
                // This thread's alone (Linux keeps a nice value per thread). Best effort: a worker at
                // the application's priority still does its work.
                const auto self = static_cast<id_t>(::gettid());
                errno = 0;
                const int base = ::getpriority(PRIO_PROCESS, self);
                if (errno == 0) ::setpriority(PRIO_PROCESS, self, base + lowerPriority);
            }
            for (;;) {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                std::packaged_task<int()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<int()>> tasks_;
};

// The bytes of the files a request reads, for its allowance: files it writes are new and empty.
std::uint64_t bytesRead(const protocol::Outgoing& request) {
    std::uint64_t bytes = 0;
    for (const UniqueFd& fd : request.descriptors) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) bytes += static_cast<std::uint64_t>(st.st_size);
    }
    return bytes;
}

// What the worker asks the application to do with its answer: write its log entries, and say
// once per run what of its confinement the kernel lacks.
void takeNotes(const Json& header) {
    if (const auto log = header.find(protocol::keyLog); log != header.end() && log->is_array()) {
        for (const Json& entry : *log) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
            const std::string file = entry[0].get<std::string>();
            if (DiagnosticLog::isLogFileName(file)) DiagnosticLog::app().write(file, entry[1].get<std::string>());
        }
    }
    static std::once_flag unconfined;
    if (const auto why = header.find(protocol::keyUnconfined); why != header.end() && why->is_string()) {
        std::call_once(unconfined, [&] {
            DiagnosticLog::app().write("app.log", "PDF worker: not confined: " + why->get<std::string>());
        });
    }
}

}  // namespace

PdfWorkerError::PdfWorkerError(Kind kind, const std::string& detail)
    : Error("core.PdfWorkerError", kindName(kind) + (detail.empty() ? "" : ": " + detail), "core.PdfWorkerError",
            static_cast<std::int64_t>(kind)),
      kind_(kind) {}

PdfWorkerRefusal::PdfWorkerRefusal(protocol::Failure failure)
    : std::runtime_error(failure.what.empty() ? std::string(protocol::name(failure.kind)) : failure.what),
      failure_(std::move(failure)) {}

PdfWorkerClient::PdfWorkerClient(Options options) : options_(std::move(options)) {}

PdfWorkerClient::~PdfWorkerClient() {
    std::lock_guard lock(mutex_);
    reap(false);
}

void PdfWorkerClient::setOptions(Options options) {
    std::lock_guard lock(mutex_);
    reap(true);
    options_ = std::move(options);
}

std::filesystem::path PdfWorkerClient::defaultProgram() {
    if (const char* path = std::getenv("PAVLUNE_PDF_WORKER"); path != nullptr && path[0] == '/') return path;
    const std::filesystem::path installed = PAVLUNE_PDF_WORKER_INSTALLED;
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
    return PAVLUNE_PDF_WORKER_BUILT;
}

pid_t PdfWorkerClient::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

void PdfWorkerClient::stop() {
    std::lock_guard lock(mutex_);
    reap(true);
}

void PdfWorkerClient::reap(bool kill) {
    channel_.reset();  // a worker waiting for a request ends on its own
    if (pid_ <= 0) return;
    if (kill) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    lastStatus_ = status;
    pid_ = 0;
}

void PdfWorkerClient::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw PdfWorkerError(PdfWorkerError::Kind::unavailable, "socketpair");
    }
    UniqueFd mine(pair[0]);
    // Kept away from 3, so the dup2 below always clears close-on-exec on the child's copy.
    UniqueFd theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, 10));
    ::close(pair[1]);
    if (!theirs) throw PdfWorkerError(PdfWorkerError::Kind::unavailable, "dup");

    const protocol::Limits& l = options_.limits;
    const std::string program = options_.program.string();
    std::vector<std::string> args = {program};
    for (std::string& a : l.startArguments().arguments()) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = workerEnvironment(l);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal actions in the worker whatever the application ignores or blocks.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own: the terminal's and the application's process group's signals (Ctrl+C,
    // a hang-up, a kill of the group) are the application's to handle, not the worker's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = Spawner::at(std::max(options_.lowerPriority, 0))
                       .spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw PdfWorkerError(PdfWorkerError::Kind::unavailable, program);
    pid_ = pid;
    channel_ = std::move(mine);
}

namespace {

// What a worker that ended without answering says by its end: one of its limits (SIGXCPU at the
// request's CPU allowance, SIGKILL at the worker's hard cap, its own exit when memory ran out
// outside a request's handling), someone else's termination request (ours is SIGKILL), about
// which nothing is said of the PDF, or a crash.
PdfWorkerError::Kind endKind(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::outOfMemoryExit) {
        return PdfWorkerError::Kind::limitExceeded;
    }
    if (!WIFSIGNALED(status)) return PdfWorkerError::Kind::crashed;
    switch (WTERMSIG(status)) {
    case SIGXCPU:
    case SIGKILL: return PdfWorkerError::Kind::limitExceeded;
    case SIGTERM:
    case SIGINT:
    case SIGHUP: return PdfWorkerError::Kind::terminated;
    default: return PdfWorkerError::Kind::crashed;
    }
}

}  // namespace

void PdfWorkerClient::fail(PdfWorkerError::Kind kind, const std::string& detail) {
    reap(true);
    if (kind == PdfWorkerError::Kind::crashed) kind = endKind(lastStatus_);
    std::string what = detail;
    if (WIFSIGNALED(lastStatus_)) what += " (signal " + std::to_string(WTERMSIG(lastStatus_)) + ")";
    if (WIFEXITED(lastStatus_)) what += " (exit " + std::to_string(WEXITSTATUS(lastStatus_)) + ")";
    throw PdfWorkerError(kind, what);
}

PdfWorkerClient::Answer PdfWorkerClient::call(protocol::Outgoing request, std::int64_t pages) {
    const std::uint64_t bytes = bytesRead(request);
    const protocol::Limits& limits = options_.limits;
    request.object[protocol::keyCpuSeconds] = limits.cpuSeconds(bytes);
    request.object[protocol::keyCpuPerPage] = limits.cpuPerPageSeconds;
    request.object[protocol::keyCpuPageMost] = limits.cpuPageSeconds;
    std::lock_guard lock(mutex_);
    if (pid_ > 0) {
        // A worker that ended while idle (killed from outside) is replaced, not blamed on this request.
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            channel_.reset();
        }
    }
    for (bool retried = false;; retried = true) {
        const bool fresh = pid_ <= 0;
        if (fresh) start();
        try {
            // The same message and descriptors go to a replacement: the files were not read.
            return exchange(request, protocol::RequestDeadline(options_.limits, bytes, pages, protocol::monotonicMs()));
        } catch (const NotTaken& e) {
            // Killed from outside however late it dies: it never had this request, so a new
            // worker gets it. A new one that ends before reading its first request did not start.
            reap(true);
            if (fresh || retried) throw PdfWorkerError(PdfWorkerError::Kind::unavailable, e.what);
        }
    }
}

PdfWorkerClient::Answer PdfWorkerClient::exchange(const protocol::Outgoing& request, protocol::RequestDeadline deadline) {
    try {
        protocol::writeFrame(channel_.get(), json::dump(request.object), request.descriptorNumbers());
    } catch (const SystemError& e) {
        if (e.errnoValue() == EPIPE || e.errnoValue() == ECONNRESET) throw NotTaken{e.what()};
        fail(PdfWorkerError::Kind::crashed, e.what());
    } catch (const std::exception& e) {
        fail(PdfWorkerError::Kind::crashed, e.what());
    }
    if (options_.requestSent) options_.requestSent(pid_);
    Answer answer;
    try {
        // The worker's progress moves the deadline, until its answer comes.
        for (;;) {
            const auto header = protocol::readFrame(channel_.get(), protocol::maxHeaderBytes, deadline.atMs());
            if (!header) fail(PdfWorkerError::Kind::crashed, "no reply");
            answer.header = json::parse(*header, json::TopLevel::object);
            const auto progress = protocol::progressOf(answer.header);
            if (!progress) break;
            deadline.progress(progress->first, progress->second, protocol::monotonicMs());
        }
        takeNotes(answer.header);
        if (answer.header.value(protocol::keyImage, false)) {
            const auto image = protocol::readFrame(channel_.get(), protocol::maxPayloadBytes, deadline.atMs());
            if (!image) fail(PdfWorkerError::Kind::crashed, "no image");
            answer.image = std::move(*image);
        }
    } catch (const protocol::WorkerDeadline&) {
        fail(PdfWorkerError::Kind::deadline, {});
    } catch (const PdfWorkerError&) {
        throw;
    } catch (const SystemError& e) {
        // A peer that ends with bytes unread resets the connection: the request never reached it whole.
        if (e.errnoValue() == ECONNRESET) throw NotTaken{e.what()};
        fail(PdfWorkerError::Kind::crashed, e.what());
    } catch (const std::exception& e) {
        fail(PdfWorkerError::Kind::crashed, e.what());
    }
    std::optional<protocol::Failure> failure;
    try {
        failure = protocol::failureOf(answer.header);
    } catch (const std::exception& e) {
        fail(PdfWorkerError::Kind::crashed, e.what());
    }
    if (!failure) return answer;
    // Memory ran out inside the worker but it could still answer: its heap is not trusted further.
    if (failure->kind == protocol::FailureKind::memory) fail(PdfWorkerError::Kind::limitExceeded, "memory");
    throw PdfWorkerRefusal(std::move(*failure));
}

std::int64_t PdfWorkerClient::countPages(const std::filesystem::path& pdf) {
    const Answer answer = call(protocol::toWire(protocol::CountRequest{pdf}), 1);
    return protocol::fromJson<protocol::CountReply>(answer.header).pages;
}

protocol::PackageReply PdfWorkerClient::buildPackagePages(const std::filesystem::path& root, std::int64_t pages) {
    PackageFolder folder(root);
    const Answer answer = call(folder.request(), pages);
    auto reply = protocol::fromJson<protocol::PackageReply>(answer.header);
    try {
        folder.finish(reply);
    } catch (const std::length_error& e) {
        throw PdfWorkerRefusal(protocol::Failure{protocol::FailureKind::thumbnail, 0, e.what()});
    }
    return reply;
}

std::optional<PdfWorkerClient::RenderedContent> PdfWorkerClient::renderContentPage(const protocol::RenderRequest& request) {
    Answer answer = call(protocol::toWire(request), 1);
    if (!answer.header.value(protocol::keyImage, false)) return std::nullopt;
    RenderedContent rendered{protocol::fromJson<protocol::RenderReply>(answer.header), std::move(answer.image)};
    return rendered;
}

void PdfWorkerClient::exportDocument(const protocol::ExportRequest& request, std::int64_t pages) {
    call(protocol::toWire(request), pages);
}

std::string PdfWorkerClient::finishTestPage(const std::filesystem::path& pdf) {
    Answer answer = call(protocol::toWire(protocol::TestPageRequest{pdf}), 1);
    if (answer.image.empty()) throw PdfWorkerRefusal(protocol::Failure{protocol::FailureKind::unreadable, 0, "no page"});
    return std::move(answer.image);
}

}  // namespace pavlune
