#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LinkError.h"
#include "LinkFrameDecoder.h"
#include "LinkPeerPolicy.h"
#include "UniqueFd.h"

namespace pavlune {

// The application's end of the link: one connection to the daemon's socket, driven by its
// owner. The socket is non-blocking and nothing here waits or makes threads: the owner watches
// fd() and calls readReady() when it is readable and writeReady() when it is writable and
// wantsWrite() says so (a QSocketNotifier pair does exactly this), or calls waitAndProcess() from
// a thread of its own.
//
// Each call sends one request with the next id and ends in exactly one of its two functions:
// the reply, or the failure (the link ended or broke, or the daemon answered with an error text
// where the call has no room for one). Both run from readReady(), writeReady(), close() or the
// destructor; a call made on a link that has already ended fails before it returns. Replies may
// come in any order; they are matched by id. The functions may make further calls but must not
// destroy the client. Not thread-safe: one thread drives a client.
class LinkClient {
public:
    using Failure = std::function<void(const LinkError& error)>;

    struct Handlers {
        std::function<void()> jobsDidArrive;                // the daemon has new jobs for this user
        std::function<void(const LinkError& why)> closed;   // the link ended; told once, not from the destructor
    };

    // Connects to the daemon's socket and checks SO_PEERCRED of the server before anything is
    // read or written. Throws LinkError (peerRefused) when the server's uid is not accepted and
    // SystemError when the socket cannot be reached.
    static std::unique_ptr<LinkClient> connect(const std::filesystem::path& socketPath, Handlers handlers,
                                               std::vector<uid_t> acceptedServerUids = LinkPeerPolicy::acceptedServerUids());
    // Takes a connected AF_UNIX stream socket and checks its peer the same way.
    LinkClient(UniqueFd socket, Handlers handlers, std::vector<uid_t> acceptedServerUids);
    // Fails the calls still waiting (without telling `closed`).
    ~LinkClient();
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    // The socket to watch; -1 once the link has ended.
    int fd() const noexcept { return socket_.get(); }
    bool isOpen() const noexcept { return static_cast<bool>(socket_); }
    bool wantsWrite() const noexcept { return outgoingPos_ < outgoing_.size(); }
    // The server's uid as checked at connection time.
    uid_t serverUid() const noexcept { return serverUid_; }

    void readReady();
    void writeReady();
    // Waits up to timeoutMs (-1: no limit) for the socket, then handles what is ready. False when
    // nothing was ready in time or the link has ended.
    bool waitAndProcess(int timeoutMs);
    // Ends the link; the calls still waiting fail and `closed` is told.
    void close();

    // The JSON text of the daemon's DaemonStatus.
    void status(std::function<void(std::string json)> reply, Failure failure);
    // The JSON array of this user's ReceivedJob records; a listing the daemon could not make is a
    // failure (remoteError).
    void pendingJobs(std::function<void(std::string json)> reply, Failure failure);
    // A read-only descriptor of the job's document, or the daemon's error text. Both are empty
    // when the daemon announced a descriptor that did not arrive.
    void openDocument(const std::string& jobID,
                      std::function<void(UniqueFd document, std::optional<std::string> error)> reply,
                      Failure failure);
    // True when the job was removed, false when the daemon has no such job of this user; a
    // removal that failed is a failure (remoteError) with the daemon's reason.
    void finishJob(const std::string& jobID, std::function<void(bool removed)> reply, Failure failure);
    // Log file name to the file's bytes.
    void collectLogs(std::function<void(std::map<std::string, std::string> logs)> reply, Failure failure);

private:
    // Hands a call's value to its reply function.
    using Delivery = std::function<void()>;
    struct Pending {
        // Reads the call's value out of its reply frame; throws LinkError or JsonError for a frame
        // of the wrong shape. Nothing is delivered until the whole frame has been read.
        std::function<Delivery(LinkFrame& frame)> read;
        Failure failure;
    };

    void send(const Json& request, Pending pending);
    void flush();
    void handleFrame(LinkFrame& frame);
    void fail(const LinkError& error, bool tellClosed = true);

    UniqueFd socket_;
    Handlers handlers_;
    uid_t serverUid_ = 0;
    LinkFrameDecoder decoder_;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, Pending> pending_;
    std::string outgoing_;
    std::size_t outgoingPos_ = 0;
    std::vector<char> readBuffer_;
};

}  // namespace pavlune
