// Fuzz target for the link's frames, from both ends.
//
// The first byte chooses the end and the size of the pieces the rest arrives in:
//  - even: the daemon's end. The bytes are cut into frames and every request is dispatched to a
//    session; each request with an id must get exactly one reply frame carrying that id, with a
//    descriptor exactly when the reply says "fd": true.
//  - odd: the application's end. A client with one call of each kind waiting reads the bytes as
//    the daemon's answer from a socket; whatever they hold, every call ends exactly once.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "LinkClient.h"
#include "LinkError.h"
#include "LinkFrameDecoder.h"
#include "LinkProtocol.h"
#include "LinkRequestDispatcher.h"

using namespace pavlune;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Answers at once, except that now and then it drops a reply or throws, as a faulty session would.
class FuzzSession : public PrinterDaemonXPC {
public:
    void status(std::function<void(std::string)> reply) override { reply(R"({"version":"1.0.0"})"); }
    void pendingJobs(std::function<void(std::string, std::optional<std::string>)> reply) override {
        const int n = ++calls_;
        if (n % 5 == 0) throw std::runtime_error("session failed");
        if (n % 7 == 0) return reply(std::string(), "spool unreadable");
        if (n % 3 != 0) reply("[]", std::nullopt);
    }
    void openDocument(const std::string& jobID, std::function<void(UniqueFd, std::optional<std::string>)> reply) override {
        if (jobID == "doc") return reply(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), std::nullopt);
        if (jobID == "rw") return reply(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)), std::nullopt);
        reply(UniqueFd(), "job not found");
    }
    void finishJob(const std::string& jobID, std::function<void(bool, std::optional<std::string>)> reply) override {
        if (jobID.size() % 3 == 0) return reply(false, "removal failed");
        reply(jobID.size() % 2 == 0, std::nullopt);
    }
    void collectLogs(std::function<void(std::map<std::string, std::string>)> reply) override {
        reply({{"printerd.log", std::string("\0\xff\n", 3)}, {"\xff", "not a UTF-8 name"}});
    }

private:
    int calls_ = 0;
};

void daemonEnd(std::string_view bytes, std::size_t piece) {
    std::vector<OutgoingLinkFrame> sent;
    LinkRequestDispatcher dispatcher(std::make_shared<FuzzSession>(), [&](OutgoingLinkFrame f) { sent.push_back(std::move(f)); });
    LinkFrameDecoder decoder(LinkProtocol::maxRequestFrameBytes);
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            decoder.append(bytes.substr(at, piece));
            while (auto frame = decoder.next()) {
                const std::size_t before = sent.size();
                if (!dispatcher.dispatch(frame->object)) {
                    check(sent.size() == before);
                    return;  // the connection would close here
                }
                check(sent.size() == before + 1);
                const OutgoingLinkFrame& reply = sent.back();
                check(reply.isReply);
                LinkFrameDecoder replies;
                replies.append(reply.bytes);
                const auto decoded = replies.next();
                check(decoded.has_value() && !replies.hasPartialFrame());
                check(decoded->object.at("id") == frame->object.at("id"));
                const auto fd = decoded->object.find("fd");
                check(static_cast<bool>(reply.descriptor) == (fd != decoded->object.end() && *fd == true));
            }
        }
    } catch (const LinkError&) {
        // An oversized or malformed frame: the connection would close here.
    }
}

void applicationEnd(std::string_view bytes, std::size_t piece) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    UniqueFd daemon(ends[1]);
    LinkClient client(UniqueFd{ends[0]}, {.jobsDidArrive = [] {}, .closed = [](const LinkError&) {}}, {::getuid()});

    int ended[5] = {};
    const auto fail = [&](int i) { return [&ended, i](const LinkError&) { ++ended[i]; }; };
    client.status([&](std::string) { ++ended[0]; }, fail(0));
    client.pendingJobs([&](std::string) { ++ended[1]; }, fail(1));
    client.openDocument("doc", [&](UniqueFd, std::optional<std::string>) { ++ended[2]; }, fail(2));
    client.finishJob("doc", [&](bool) { ++ended[3]; }, fail(3));
    client.collectLogs([&](std::map<std::string, std::string>) { ++ended[4]; }, fail(4));

    // Each piece is its own write, so the client meets the pieces' edges in its reads; when the
    // socket is full the client reads before the next write.
    for (std::size_t at = 0; at < bytes.size() && client.isOpen();) {
        const auto part = bytes.substr(at, piece);
        const ssize_t n = ::send(daemon.get(), part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) at += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EAGAIN) client.readReady();
        else break;
    }
    ::shutdown(daemon.get(), SHUT_WR);
    while (client.isOpen()) client.readReady();
    for (const int n : ended) check(n == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 60000) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0] >> 1) * 97 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) daemonEnd(bytes, piece);
    else applicationEnd(bytes, piece);
    return 0;
}
