#include "LinkServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "Error.h"
#include "LinkServerConnection.h"
#include "LinkSocket.h"
#include "UniqueFd.h"
#include "UserTurns.h"

namespace pavlune {

namespace {
using Acceptor = asio::local::stream_protocol::acceptor;

// Whether a server answers at the socket path (a refused or failed connect means a stale file).
bool isListening(const std::string& path) {
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // EAGAIN: a live server whose backlog is full.
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
}
}  // namespace

struct LinkServer::Impl : std::enable_shared_from_this<LinkServer::Impl> {
    Impl(asio::io_context& context, std::filesystem::path socketPath, SessionFactory sessionFactory,
         ClosedHandler closedHandler, Limits connectionLimits)
        : io(context),
          strand(asio::make_strand(context)),
          acceptor(strand),
          path(std::move(socketPath)),
          factory(std::move(sessionFactory)),
          closed(std::move(closedHandler)),
          limits(connectionLimits),
          budget(std::make_shared<LinkReplyBudget>(connectionLimits.replyBudgetBytes)),
          requests(connectionLimits.requestThreads) {}

    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;
    Acceptor acceptor;  // touched only on `strand`
    const std::filesystem::path path;
    const SessionFactory factory;
    const ClosedHandler closed;
    const Limits limits;
    const std::shared_ptr<LinkReplyBudget> budget;

    // The request threads. Connections' requests run in their users' turns, so no user's flood
    // of costly calls holds the threads from another's.
    UserTurns requests;

    mutable std::mutex lock;  // guards the fields below
    std::set<std::shared_ptr<LinkServerConnection>> connections;
    // The connections counted against the caps (not those of always-admitted users), per user in
    // the order they came; one made to give way leaves at once, before it has ended.
    std::map<uid_t, std::deque<LinkServerConnection*>> countedPerUid;
    std::size_t counted = 0;
    bool stopped = false;
    dev_t boundDevice = 0;
    ino_t boundInode = 0;

    void start();
    void stop();
    asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> /*keepAlive*/);
    void admit(LinkServerConnection::Socket socket);
    // Under `lock`: whether a peer of `uid` may come in, and the connection that must give way
    // for it, if any.
    bool makeRoomFor(uid_t uid, std::shared_ptr<LinkServerConnection>& evicted);
    bool alwaysAdmitted(uid_t uid) const;
    void forget(LinkServerConnection& connection);
    void ended(LinkServerConnection& connection);
    Runner runner();
};

LinkServer::Runner LinkServer::Impl::runner() {
    return [weak = weak_from_this()](std::function<void()> work) {
        const auto self = weak.lock();
        return self && self->requests.run(std::move(work));
    };
}

void LinkServer::Impl::start() {
    const std::string native = path.string();
    if (native.size() >= sizeof(sockaddr_un::sun_path)) throw SystemError(ENAMETOOLONG, native);

    // A socket left by an earlier run would make bind fail, so it goes; a socket someone still
    // listens on, or anything that is not a socket, is not ours to remove.
    struct stat existing{};
    if (::lstat(native.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) throw SystemError(EEXIST, native);
        if (isListening(native)) throw SystemError(EADDRINUSE, native);
        if (::unlink(native.c_str()) != 0 && errno != ENOENT) throw SystemError(errno, native);
    }

    asio::error_code error;
    acceptor.open(asio::local::stream_protocol(), error);
    if (!error) LinkSocket::setCloseOnExec(acceptor.native_handle());
    if (!error) acceptor.bind(asio::local::stream_protocol::endpoint(native), error);
    if (error) throw SystemError(error.value(), "bind " + native);
    if (::chmod(native.c_str(), 0666) != 0) throw SystemError(errno, "chmod " + native);
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) throw SystemError(error.value(), "listen " + native);

    struct stat bound{};
    if (::stat(native.c_str(), &bound) == 0) {
        std::lock_guard guard(lock);
        boundDevice = bound.st_dev;
        boundInode = bound.st_ino;
    }
    asio::co_spawn(strand, acceptLoop(shared_from_this()), asio::detached);
}

asio::awaitable<void> LinkServer::Impl::acceptLoop(std::shared_ptr<Impl> /*keepAlive*/) {
    asio::steady_timer pause(strand);
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), tupleAwaitable);
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (error) {
            // Out of descriptors or memory: give the daemon a moment instead of spinning.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(tupleAwaitable);
            continue;
        }
        admit(std::move(socket));
    }
}

void LinkServer::Impl::admit(LinkServerConnection::Socket socket) {
    // Nothing is read from a peer before it has been identified and given a session.
    uid_t uid;
    try {
        LinkSocket::setCloseOnExec(socket.native_handle());
        uid = LinkSocket::peerCredentials(socket.native_handle()).uid;
    } catch (const Error&) {
        return;  // the socket closes as it goes out of scope
    }
    {
        // Accepting runs on one strand, so the counts cannot change under us but by going down.
        std::shared_ptr<LinkServerConnection> evicted;
        bool admitted;
        {
            std::lock_guard guard(lock);
            admitted = !stopped && makeRoomFor(uid, evicted);
        }
        if (evicted) evicted->close();
        if (!admitted) return;
    }

    std::weak_ptr<Impl> weak = weak_from_this();
    auto connection = std::make_shared<LinkServerConnection>(
        std::move(socket), uid,
        LinkServerConnection::Context{limits,
                                      [weakSelf = weak_from_this(), uid](std::function<void()> work) {
                                          const auto self = weakSelf.lock();
                                          return self && self->requests.run(uid, std::move(work));
                                      },
                                      budget},
        [weak](LinkServerConnection& ended) {
            if (const auto self = weak.lock()) self->ended(ended);
        });
    std::shared_ptr<PrinterDaemonXPC> session;
    try {
        session = factory(uid, connection);
    } catch (const std::exception&) {
        session = nullptr;
    }
    if (!session) {
        connection->close();
        return;
    }
    bool stopping;
    {
        std::lock_guard guard(lock);
        connections.insert(connection);
        if (!alwaysAdmitted(uid)) {
            countedPerUid[uid].push_back(connection.get());
            ++counted;
        }
        stopping = stopped;
    }
    connection->start(std::move(session));
    if (stopping) connection->close();  // stop() ran while the session was being made
}

bool LinkServer::Impl::alwaysAdmitted(uid_t uid) const {
    return std::find(limits.alwaysAdmittedUids.begin(), limits.alwaysAdmittedUids.end(), uid) !=
           limits.alwaysAdmittedUids.end();
}

bool LinkServer::Impl::makeRoomFor(uid_t uid, std::shared_ptr<LinkServerConnection>& evicted) {
    if (alwaysAdmitted(uid)) return true;
    const auto mine = countedPerUid.find(uid);
    const std::size_t held = mine == countedPerUid.end() ? 0 : mine->second.size();
    if (held >= limits.maxConnectionsPerUid) return false;
    if (counted < limits.maxConnections) return true;
    // Full: the user holding the most gives way if it holds more than this one would.
    auto top = countedPerUid.end();
    for (auto it = countedPerUid.begin(); it != countedPerUid.end(); ++it) {
        if (top == countedPerUid.end() || it->second.size() > top->second.size()) top = it;
    }
    if (top == countedPerUid.end() || top->first == uid || top->second.size() <= held + 1) return false;
    LinkServerConnection* oldest = top->second.front();
    for (const auto& connection : connections) {
        if (connection.get() == oldest) evicted = connection;
    }
    forget(*oldest);
    return true;
}

void LinkServer::Impl::forget(LinkServerConnection& connection) {
    const auto mine = countedPerUid.find(connection.peerUid());
    if (mine == countedPerUid.end()) return;
    const auto entry = std::find(mine->second.begin(), mine->second.end(), &connection);
    if (entry == mine->second.end()) return;
    mine->second.erase(entry);
    --counted;
    if (mine->second.empty()) countedPerUid.erase(mine);
}

void LinkServer::Impl::ended(LinkServerConnection& connection) {
    std::shared_ptr<LinkServerConnection> owned;
    {
        std::lock_guard guard(lock);
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->get() == &connection) {
                owned = *it;
                connections.erase(it);
                forget(connection);
                break;
            }
        }
    }
    // A refused connection was never in the table and is not reported.
    if (owned && closed) closed(owned);
}

void LinkServer::Impl::stop() {
    std::set<std::shared_ptr<LinkServerConnection>> open;
    {
        std::lock_guard guard(lock);
        if (stopped) return;
        stopped = true;
        open = connections;
        // Remove the socket file only while it is still the one this server bound.
        struct stat current{};
        const std::string native = path.string();
        if (boundInode != 0 && ::lstat(native.c_str(), &current) == 0 && current.st_dev == boundDevice &&
            current.st_ino == boundInode)
            ::unlink(native.c_str());
    }
    asio::dispatch(strand, [self = shared_from_this()] {
        asio::error_code ignored;
        self->acceptor.close(ignored);
    });
    for (const auto& connection : open) connection->close();
}

LinkServer::LinkServer(asio::io_context& io, std::filesystem::path socketPath, SessionFactory factory,
                       ClosedHandler closed, Limits limits)
    : impl_(std::make_shared<Impl>(io, std::move(socketPath), std::move(factory), std::move(closed), limits)) {}

LinkServer::~LinkServer() {
    impl_->stop();
    // Work already handed over still runs, and may hand over no more.
    impl_->requests.close();
}

void LinkServer::start() { impl_->start(); }

void LinkServer::stop() { impl_->stop(); }

LinkServer::Runner LinkServer::runner() const { return impl_->runner(); }

std::size_t LinkServer::queuedReplyBytes() const { return impl_->budget->used(); }

std::size_t LinkServer::connectionCount() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connections.size();
}

}  // namespace pavlune
