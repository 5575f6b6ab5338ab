#include "IPPHTTPServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "HTTPSession.h"
#include "LargeAllocations.h"
#include "LoopbackPeerUid.h"

namespace pavlune {

namespace {

constexpr std::string_view loopbackHost = "127.0.0.1";
// Handler calls mostly wait on the disk (moving an upload, fsync); a few threads let a quick
// request pass one that waits.
constexpr std::size_t handlerThreadCount = 4;
// From a storm's passing to the return of its memory.
constexpr auto stormSettling = std::chrono::seconds(1);

// asio keeps the state of every descriptor it has watched, for the next one, as long as the
// io_context lives. Made one at a time as a storm's connections arrive, these states would sit
// between the connections' own memory and keep the heap's pages from going back to the system
// once the storm has passed; made here all together, they sit apart. A file that cannot be polled
// is taken again and again (asio takes it without a watch) and let go of, so no descriptor is
// spent.
void reserveDescriptorStates(const asio::any_io_executor& executor, std::size_t count) {
    const UniqueFd unpollable(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!unpollable) return;
    std::vector<asio::posix::stream_descriptor> taken;
    taken.reserve(count);
    try {
        while (taken.size() < count) taken.emplace_back(executor, unpollable.get());
    } catch (const std::system_error&) {
        // Fewer kept: only the memory's return after a storm suffers.
    }
    for (auto& descriptor : taken) descriptor.release();
}

// Accept failures that pass: the process or system is out of descriptors or memory for a moment,
// or a connection failed before it was taken. The listener itself is fine.
bool isTransient(const std::error_code& error) {
    switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EINTR:
        return error.category() == asio::error::get_system_category();
    default:
        return false;
    }
}

constexpr const char* evictedLine = "IPP connection closed to make room for a new one";
constexpr const char* refusedLine = "IPP connection refused: its user holds all the connections it may";

bool isOutOfDescriptors(const std::error_code& error) {
    return error.category() == asio::error::get_system_category() && (error.value() == EMFILE || error.value() == ENFILE);
}

// Waits until the context's last connection has ended or the deadline has passed, then reports.
asio::awaitable<void> awaitDrained(std::shared_ptr<IPPServerContext> context, asio::steady_timer::time_point deadline,
                                   IPPHTTPServer::Drained done) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (context->slots->taken() > 0 && asio::steady_timer::clock_type::now() < deadline) {
        timer.expires_at(std::min(deadline, asio::steady_timer::clock_type::now() + std::chrono::milliseconds(20)));
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (done) done(context->slots->taken());
}

}  // namespace

struct IPPHTTPServer::Listener {
    Listener(const asio::strand<asio::io_context::executor_type>& strand, std::shared_ptr<IPPConnectionSlots> slots)
        : acceptor(strand), pause(strand), slots(std::move(slots)) {}

    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer pause;
    std::shared_ptr<IPPConnectionSlots> slots;
    bool stopped = false;

    // Accepts until stopped or the listener fails; one session coroutine per connection. Every
    // peer is taken off the backlog at once and admitted for its user, in place of another
    // connection, or closed (IPPConnectionSlots): nobody waits behind a full server.
    static asio::awaitable<void> acceptLoop(std::shared_ptr<Listener> self, std::shared_ptr<IPPServerContext> context) {
        const asio::any_io_executor executor = self->acceptor.get_executor();
        while (!self->stopped) {
            std::error_code error;
            asio::ip::tcp::socket socket =
                co_await self->acceptor.async_accept(executor, asio::redirect_error(asio::use_awaitable, error));
            if (self->stopped) co_return;
            if (error) {
                if (!isTransient(error)) {
                    context->log(IPPServerLogLevel::error, "IPP server failed: " + error.message());
                    co_return;
                }
                // Out of descriptors, the user holding the most connections gives one up.
                IPPConnectionSlots::Key evicted;
                if (isOutOfDescriptors(error) && self->slots->makeRoom(evicted)) {
                    context->logFromPeer(evicted, evictedLine);
                    co_await self->slots->awaitRelease();
                } else {
                    co_await self->wait(context->options.acceptRetryDelay);
                }
                continue;
            }
            const IPPConnectionSlots::Key peer = peerKey(socket, *context);
            IPPConnectionSlots::Admission admission = IPPConnectionSlots::admit(self->slots, peer);
            // Both lines count against the newcomer's user, whose peer made them happen.
            if (admission.evicted) context->logFromPeer(peer, evictedLine);
            if (!admission.slot) {
                context->logFromPeer(peer, refusedLine);
                socket.close(error);
                continue;
            }
            // The scheduler sends "Expect: 100-continue" with every request; without this each
            // request that has no document waits for a delayed acknowledgement.
            socket.set_option(asio::ip::tcp::no_delay(true), error);
            asio::co_spawn(executor, HTTPSession::serve(std::move(socket), context, std::move(*admission.slot)),
                           asio::detached);
        }
    }

    // The user owning the peer, looked up once per connection; none when it cannot be told.
    static IPPConnectionSlots::Key peerKey(const asio::ip::tcp::socket& socket, const IPPServerContext& context) {
        std::error_code error;
        const asio::ip::tcp::endpoint local = socket.local_endpoint(error);
        const asio::ip::tcp::endpoint remote = error ? asio::ip::tcp::endpoint() : socket.remote_endpoint(error);
        if (error) return std::nullopt;
        try {
            return context.options.peerUid ? context.options.peerUid(local, remote) : loopbackPeerUid(local, remote);
        } catch (...) {
            return std::nullopt;
        }
    }

    asio::awaitable<void> wait(asio::steady_timer::duration delay) {
        pause.expires_after(delay);
        std::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    void stop() noexcept {
        stopped = true;
        std::error_code ignored;
        acceptor.close(ignored);
        try {
            pause.cancel();
        } catch (...) {
        }
        slots->wake();
    }
};

IPPHTTPServer::IPPHTTPServer(asio::io_context& io, std::string host, std::uint16_t port, std::string resourcePath,
                             std::filesystem::path incomingDirectory, std::shared_ptr<IPPRequestHandler> handler,
                             IPPServerLog log, IPPServerOptions options)
    : strand_(asio::make_strand(io)),
      host_(std::move(host)),
      port_(port),
      context_(std::make_shared<IPPServerContext>(IPPServerContext{
          .resourcePath = std::move(resourcePath),
          .incomingDirectory = std::move(incomingDirectory),
          .handler = std::move(handler),
          .logCallback = std::move(log),
          .options = options,
          .slots = std::make_shared<IPPConnectionSlots>(strand_, options.maxConnections, options.maxConnectionsPerUid,
                                                        options.alwaysAdmittedUids),
          .buffers = std::make_shared<RequestBufferBudget>(options.sharedBufferBudget, options.connectionBufferAllowance),
          .receiveBuffers = std::make_shared<ReceiveBufferPool>(options.keptReceiveBuffers),
          .handlerPool = std::make_unique<asio::thread_pool>(handlerThreadCount)})) {
    reserveDescriptorStates(strand_, options.maxConnections);
    // What the storm's connections left (kept receive buffers, the heap's free memory) goes back
    // to the system a moment later, once the rest of them have closed too, on a handler thread:
    // the strand only moves bytes.
    // (The slots may outlive the server: the callback holds nothing of it.)
    context_->slots->whenStormPasses([strand = strand_, context = std::weak_ptr<IPPServerContext>(context_)] {
        auto timer = std::make_shared<asio::steady_timer>(strand, stormSettling);
        timer->async_wait([timer, context](const std::error_code&) {
            const auto held = context.lock();
            if (!held || !held->handlerPool) return;
            asio::post(*held->handlerPool, [buffers = held->receiveBuffers] {
                buffers->clear();
                returnFreedMemory();
            });
        });
    });
    context_->peerLines = std::make_shared<RateLimitedLog>(
        strand_, options.peerLogInterval, options.peerLogLines, options.peerLogTotalLines,
        [context = std::weak_ptr<IPPServerContext>(context_)](const std::string& line) {
            if (const auto held = context.lock()) held->log(IPPServerLogLevel::warning, line);
        });
}

IPPHTTPServer::~IPPHTTPServer() {
    stop();
    // Handler calls already begun or queued finish before the owner of the handler can go; each
    // then waits on the strand for its connection.
    const std::unique_ptr<asio::thread_pool> pool = std::move(context_->handlerPool);
    pool->join();
}

void IPPHTTPServer::start() {
    stop();
    // Only the loopback address: the printer must not be reachable from the network, whatever
    // a configuration says.
    if (host_ != loopbackHost) {
        throw std::system_error(std::make_error_code(std::errc::address_not_available),
                                "the IPP server listens only on 127.0.0.1, not " + host_);
    }
    if (port_ == 0 && !context_->options.allowsEphemeralPort) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "IPP server port 0");
    }
    auto listener = std::make_shared<Listener>(strand_, context_->slots);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
    listener->acceptor.open(endpoint.protocol());
    listener->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    listener->acceptor.bind(endpoint);
    listener->acceptor.listen(asio::socket_base::max_listen_connections);
    serve(std::move(listener));
}

void IPPHTTPServer::start(UniqueFd listening) {
    stop();
    // The same rules as for a socket of our own: loopback only, the configured port, listening.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int accepting = 0;
    socklen_t optionLength = sizeof accepting;
    if (::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getsockopt(listening.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optionLength) != 0) {
        throw std::system_error(errno, std::system_category(), "the listener handed over");
    }
    const auto* inet = reinterpret_cast<const sockaddr_in*>(&address);
    if (address.ss_family != AF_INET || inet->sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(inet->sin_port) != port_ ||
        host_ != loopbackHost || accepting == 0) {
        throw std::system_error(std::make_error_code(std::errc::address_not_available),
                                "the listener handed over is not listening on 127.0.0.1:" + std::to_string(port_));
    }
    auto listener = std::make_shared<Listener>(strand_, context_->slots);
    listener->acceptor.assign(asio::ip::tcp::v4(), listening.get());
    listening.release();
    serve(std::move(listener));
}

void IPPHTTPServer::serve(std::shared_ptr<Listener> listener) {
    if (!peerLookupChecked_) {
        peerLookupChecked_ = true;
        // Said once, here: a peer whose owner cannot be told is otherwise an everyday thing (one
        // that closed before it was accepted).
        if (!tellsLoopbackPeers(context_->options.peerUid)) {
            context_->log(IPPServerLogLevel::warning,
                          "Cannot tell which local user an IPP connection comes from (the kernel's socket "
                          "diagnostics do not answer): all users share one user's connections");
        }
    }
    listener_ = listener;
    context_->log(IPPServerLogLevel::info, "IPP server listening on port " + std::to_string(*boundPort()));
    asio::co_spawn(strand_, Listener::acceptLoop(std::move(listener), context_), asio::detached);
}

void IPPHTTPServer::drain(std::chrono::steady_clock::duration grace, Drained done) {
    stop();
    const auto deadline = asio::steady_timer::clock_type::now() + grace;
    // On the strand, which owns the context and every connection.
    asio::dispatch(strand_, [context = context_, deadline, done = std::move(done), strand = strand_]() mutable {
        context->draining = true;
        context->slots->closeAllIdle();
        asio::co_spawn(strand, awaitDrained(std::move(context), deadline, std::move(done)), asio::detached);
    });
}

void IPPHTTPServer::stop() {
    if (!listener_) return;
    listener_->stop();
    listener_.reset();
}

std::optional<std::uint16_t> IPPHTTPServer::boundPort() const {
    if (!listener_) return std::nullopt;
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint = listener_->acceptor.local_endpoint(error);
    if (error) return std::nullopt;
    return endpoint.port();
}

}  // namespace pavlune
