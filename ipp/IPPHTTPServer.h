#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "IPPRequestHandler.h"
#include "IPPServerContext.h"
#include "IPPServerLogLevel.h"
#include "IPPServerOptions.h"
#include "UniqueFd.h"

namespace pavlune {

// The daemon's IPP endpoint: an HTTP/1.1 server on the loopback address that serves each
// accepted connection with one coroutine and hands every IPP request to its handler.
//
// Accepting, every connection and the warnings it logs run on one strand of the given io_context;
// handle() and the decoding of large IPP parts run on a few threads of the server's own, so a
// slow handler call delays no other connection, and calls for different connections may overlap.
// No peer holds the server up for long: see IPPServerOptions for the connection cap, the
// deadlines and the request buffer budget. start(), stop(), drain(), boundPort(), the two counts
// and the destructor are called on the thread that runs the io_context, or while it is not running.
// The server listens on 127.0.0.1 only.
class IPPHTTPServer {
public:
    // Stores the arguments; starts nothing. `host` must be "127.0.0.1" (checked by start()).
    IPPHTTPServer(asio::io_context& io, std::string host, std::uint16_t port, std::string resourcePath,
                  std::filesystem::path incomingDirectory, std::shared_ptr<IPPRequestHandler> handler, IPPServerLog log,
                  IPPServerOptions options = {});
    // Stops listening and waits for the handler calls in flight, so the handler's owner may go
    // next. Connections still running finish on their own, calling the handler on the strand.
    ~IPPHTTPServer();
    IPPHTTPServer(const IPPHTTPServer&) = delete;
    IPPHTTPServer& operator=(const IPPHTTPServer&) = delete;

    // Binds host:port with address reuse and starts accepting; on success logs info "IPP server
    // listening on port <port>", after a warning, at the first start only, when the owner of a
    // loopback peer cannot be told here (IPPServerOptions::peerUid). Throws std::system_error,
    // logging nothing, when the address cannot be bound (port in use, port 0, a host other than
    // 127.0.0.1). A second call replaces the listener.
    void start();
    // The same on `listener`, a TCP socket already bound to host:port and listening, handed over
    // by whoever holds the port (the service manager, across restarts). Throws
    // std::system_error, logging nothing and closing the descriptor, when it is not such a socket.
    void start(UniqueFd listener);
    // Stops accepting; connections already accepted run until they end. No effect when idle.
    void stop();
    // A graceful stop: stops accepting, ends the connections waiting idle for a request, and lets
    // those inside one finish it, its answer closing the connection. `done` is called on the
    // server's strand, with the number of connections still running, once none is left or once
    // `grace` has passed. Call once.
    using Drained = std::function<void(std::size_t unfinished)>;
    void drain(std::chrono::steady_clock::duration grace, Drained done);
    // The port the listener is bound to; none when not listening.
    std::optional<std::uint16_t> boundPort() const;
    // Bytes of the shared request buffer budget that connections hold now (beyond each one's
    // allowance), the connections served, and those of them waiting idle for a request.
    std::size_t sharedBufferBytesUsed() const noexcept { return context_->buffers->used(); }
    std::size_t connectionCount() const noexcept { return context_->slots->taken(); }
    std::size_t idleConnectionCount() const noexcept { return context_->slots->idleCount(); }
    // The connections counted for one local user (none: peers whose user could not be told).
    std::size_t connectionCount(IPPConnectionSlots::Key uid) const noexcept { return context_->slots->countedFor(uid); }

    const std::string& host() const noexcept { return host_; }
    std::uint16_t port() const noexcept { return port_; }
    const std::string& resourcePath() const noexcept { return context_->resourcePath; }
    const std::filesystem::path& incomingDirectory() const noexcept { return context_->incomingDirectory; }

private:
    struct Listener;

    void serve(std::shared_ptr<Listener> listener);

    asio::strand<asio::io_context::executor_type> strand_;
    std::string host_;
    std::uint16_t port_;
    std::shared_ptr<IPPServerContext> context_;
    std::shared_ptr<Listener> listener_;
    bool peerLookupChecked_ = false;
};

}  // namespace pavlune
