#include "HTTPSession.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "BasicCredentials.h"
#include "HTTPError.h"
#include "HTTPSessionFailure.h"
#include "HTTPText.h"
#include "IPPEncoder.h"
#include "IPPMessageAssembler.h"
#include "IPPServerRequest.h"

namespace pavlune {

namespace {

constexpr std::string_view basicRealm = "Pavlune";
// IPP parts up to this size are decoded on the strand: quicker than handing them over, and far
// larger than an honest request.
constexpr std::size_t inlineDecodeBytes = 65'536;

HTTPConnection::Limits connectionLimits(const IPPServerOptions& options) {
    return HTTPConnection::Limits{.idleTimeout = options.idleTimeout,
                                  .requestTimeout = options.requestTimeout,
                                  .minimumBodyRate = options.minimumBodyRate,
                                  .bodyRateWindow = options.bodyRateWindow,
                                  .sendTimeout = options.sendTimeout};
}

// "application/ipp", parameters allowed after it.
bool isIPPContent(const RequestHead& head) {
    const std::optional<std::string_view> type = head.header("content-type");
    return type && asciiLowercased(*type).starts_with("application/ipp");
}

// Whether every coding listed in the header is one of `accepted`. A compressed body would
// otherwise be stored as if it were the document.
bool listsOnly(const RequestHead& head, std::string_view name, std::initializer_list<std::string_view> accepted) {
    const std::optional<std::string_view> value = head.header(name);
    if (!value) return true;
    const std::string codings = asciiLowercased(*value);
    std::string_view rest = codings;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view token = trimmedBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (token.empty()) continue;
        bool known = false;
        for (std::string_view coding : accepted) known = known || token == coding;
        if (!known) return false;
    }
    return true;
}

bool hasPlainBody(const RequestHead& head) {
    return listsOnly(head, "content-encoding", {"identity"}) && listsOnly(head, "transfer-encoding", {"chunked", "identity"});
}

ServerHTTPResponse statusOnly(int status, std::string reason) {
    return ServerHTTPResponse{.status = status, .reason = std::move(reason), .headers = {}, .body = {}};
}

// A 200 answer carrying an encoded IPP message.
ServerHTTPResponse ippResponse(std::vector<std::uint8_t> message) {
    ServerHTTPResponse response = statusOnly(200, "OK");
    response.headers.emplace_back("Content-Type", "application/ipp");
    response.body = std::move(message);
    return response;
}

}  // namespace

HTTPSession::HTTPSession(std::shared_ptr<HTTPConnection> connection, std::shared_ptr<IPPServerContext> context,
                         IPPConnectionSlots::Key peer)
    : connection_(std::move(connection)), context_(std::move(context)), peer_(peer) {}

asio::awaitable<void> HTTPSession::serve(asio::ip::tcp::socket socket, std::shared_ptr<IPPServerContext> context,
                                         IPPConnectionSlots::Slot slot) {
    IPPConnectionSlots::Slot held = std::move(slot);
    try {
        auto connection = std::make_shared<HTTPConnection>(std::move(socket), connectionLimits(context->options),
                                                           RequestBufferBudget::Share(context->buffers), context->slots,
                                                           context->receiveBuffers);
        held.attach(connection);
        connection->startWatchdog();
        HTTPSession session(connection, context, held.key());
        co_await session.run();
    } catch (const std::exception& error) {
        context->logFromPeer(held.key(), std::string("HTTP session error: ") + error.what());
    }
}

asio::awaitable<void> HTTPSession::run() {
    std::exception_ptr failure;
    try {
        while (!closed_ && !connection_->peerFinished() && !context_->draining) {
            HTTPReadResult<RequestHead> head = co_await connection_->readHead();
            if (head.isEnd()) break;
            const bool keep = co_await process(*head);
            if (!keep) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await endAfterFailure(failure);
    } else {
        connection_->close();
    }
}

asio::awaitable<void> HTTPSession::endAfterFailure(std::exception_ptr failure) {
    const HTTPSessionFailure outcome = HTTPSessionFailure::from(failure);
    if (outcome.logged) context_->logFromPeer(peer_, "HTTP session error: " + outcome.description);
    // Answer rather than close in silence: a client that sees only a closed connection retries
    // the same request at once, again and again.
    if (outcome.status != 0 && connection_->usable()) {
        try {
            ServerHTTPResponse response = statusOnly(outcome.status, outcome.reason());
            response.headers = outcome.headers;
            co_await sendResponse(response, false);
        } catch (...) {
        }
        co_await connection_->lingeringClose(context_->options.lingerTime);
    }
    connection_->close();
}

asio::awaitable<bool> HTTPSession::process(const RequestHead& head) {
    const bool keep = head.keepAlive();
    BodyReader body(head);

    if (head.method != "POST") {
        ServerHTTPResponse response = statusOnly(405, "Method Not Allowed");
        response.headers.emplace_back("Allow", "POST");
        co_await refuse(body, std::move(response), keep);
        co_return keep;
    }
    if (head.path != context_->resourcePath && head.path != "/") {
        co_await refuse(body, statusOnly(404, "Not Found"), keep);
        co_return keep;
    }
    if (!isIPPContent(head) || !hasPlainBody(head)) {
        co_await refuse(body, statusOnly(400, "Bad Request"), keep);
        co_return keep;
    }
    if (head.expectContinue()) {
        co_await connection_->send(std::span(reinterpret_cast<const std::uint8_t*>(httpContinueResponse.data()),
                                             httpContinueResponse.size()));
    }

    // The IPP message at the start of the body, within the request's deadline.
    IPPMessageAssembler assembler(&connection_->bufferShare());
    bool whole = false;
    while (!whole) {
        const std::optional<std::span<const std::uint8_t>> piece = co_await connection_->nextBodyPiece(body);
        if (!piece) break;
        whole = assembler.append(*piece);
    }
    std::optional<IPPDecoder::Result> decoded;
    if (whole || assembler.finish()) decoded = co_await decode(assembler);
    if (!decoded) {
        // The body ended before a whole message.
        co_await sendResponse(statusOnly(400, "Bad Request"), false);
        co_return false;
    }
    connection_->startBody();

    IPPRequestHandler& handler = *context_->handler;
    const std::uint16_t operation = decoded->message.code;
    std::optional<std::string> user;
    if (handler.requiresAuthentication(operation)) {
        const std::optional<std::string_view> authorization = head.header("authorization");
        std::optional<BasicCredentials> credentials;
        if (authorization) credentials = BasicCredentials::parse(*authorization);
        if (!credentials || !handler.authenticate(credentials->user, credentials->password)) {
            ServerHTTPResponse response = statusOnly(401, "Unauthorized");
            response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + std::string(basicRealm) + "\"");
            co_await refuse(body, std::move(response), keep);
            co_return keep;
        }
        user = std::move(credentials->user);
    }

    // Removed once the handler is done, or when this request ends in any other way.
    std::unique_ptr<UploadFile> upload;
    if (handler.acceptsDocument(operation)) {
        upload = co_await writeDocument(assembler.leftover(decoded->consumed), body);
    } else {
        co_await connection_->drain(body);
    }
    assembler.release();

    IPPServerRequest request{.message = std::move(decoded->message),
                             .documentURL = upload ? std::optional(upload->path()) : std::nullopt,
                             .authenticatedUser = std::move(user)};
    if (std::optional<std::vector<std::uint8_t>> atOnce = answerAtOnce(request)) {
        // It made and changed nothing: sent as it is, and there is nothing to undo when it
        // cannot be delivered.
        upload.reset();
        co_await sendResponse(ippResponse(std::move(*atOnce)), keep);
        co_return keep;
    }
    const IPPMessage message = co_await answer(request);
    // The handler owned the upload only during handle(); what it left is removed before the
    // client hears back, so a client never sees it linger.
    upload.reset();
    // A client that gave up (the scheduler closes the connection when it stops waiting) would
    // send the request again: the handler is told, so that the job does not stand twice.
    if (connection_->peerGone()) {
        co_await tellUndelivered(request, message);
        throw HTTPError::connectionClosed();
    }
    std::exception_ptr failure;
    try {
        co_await sendResponse(ippResponse(IPPEncoder::encode(message)), keep);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await tellUndelivered(request, message);
        std::rethrow_exception(failure);
    }
    co_return keep;
}

asio::awaitable<std::optional<IPPDecoder::Result>> HTTPSession::decode(const IPPMessageAssembler& assembler) {
    if (assembler.size() <= inlineDecodeBytes || !context_->handlerPool) co_return assembler.decode();
    // Decoding megabytes would hold up every other connection on the strand. The server, not
    // the peer, is busy meanwhile.
    connection_->holdDeadline();
    const IPPMessageAssembler* held = &assembler;
    co_return co_await asio::co_spawn(
        context_->handlerPool->get_executor(),
        [held]() -> asio::awaitable<std::optional<IPPDecoder::Result>> { co_return held->decode(); }, asio::use_awaitable);
}

asio::awaitable<void> HTTPSession::tellUndelivered(const IPPServerRequest& request, const IPPMessage& response) {
    IPPRequestHandler* handler = context_->handler.get();
    const IPPServerRequest* call = &request;
    const IPPMessage* answer = &response;
    try {
        if (!context_->handlerPool) {  // the server is gone
            handler->answerUndelivered(request, response);
            co_return;
        }
        // The handler may do file work (a spooled job to remove): off the strand, as handle().
        co_await asio::co_spawn(
            context_->handlerPool->get_executor(),
            [handler, call, answer]() -> asio::awaitable<void> {
                handler->answerUndelivered(*call, *answer);
                co_return;
            },
            asio::use_awaitable);
    } catch (...) {
        // The handler must not throw; the connection ends either way.
    }
}

std::optional<std::vector<std::uint8_t>> HTTPSession::answerAtOnce(const IPPServerRequest& request) {
    try {
        return context_->handler->answerAtOnce(request);
    } catch (...) {
        return std::nullopt;  // left to handle(), which answers every request
    }
}

asio::awaitable<IPPMessage> HTTPSession::answer(const IPPServerRequest& request) {
    // The context, held by this coroutine, keeps the handler alive until the answer is back here.
    IPPRequestHandler* handler = context_->handler.get();
    if (!context_->handlerPool) co_return handler->handle(request);  // the server is gone
    // Only the server is busy now; the peer waiting for the answer is not slow.
    connection_->holdDeadline();
    // Resumes on the strand, with the answer or with what handle() threw. The call captures only
    // pointers (the request stays with the waiting caller): g++ 12 destroys a lambda given to
    // co_spawn inside co_await twice, which a captured object would not survive.
    const IPPServerRequest* call = &request;
    co_return co_await asio::co_spawn(
        context_->handlerPool->get_executor(),
        [handler, call]() -> asio::awaitable<IPPMessage> { co_return handler->handle(*call); }, asio::use_awaitable);
}

asio::awaitable<void> HTTPSession::refuse(BodyReader& body, ServerHTTPResponse response, bool keepAlive) {
    connection_->startBody();
    co_await connection_->drain(body);
    co_await sendResponse(response, keepAlive);
}

asio::awaitable<std::unique_ptr<UploadFile>> HTTPSession::writeDocument(std::span<const std::uint8_t> leftover,
                                                                       BodyReader& body) {
    auto upload = std::make_unique<UploadFile>(context_->incomingDirectory);
    if (!leftover.empty()) upload->write(leftover);
    for (;;) {
        const std::optional<std::span<const std::uint8_t>> piece = co_await connection_->nextBodyPiece(body);
        if (!piece) break;
        upload->write(*piece);
    }
    upload->close();
    co_return upload;
}

asio::awaitable<void> HTTPSession::sendResponse(const ServerHTTPResponse& response, bool keepAlive) {
    // A server that is stopping answers the request in hand and takes no further one.
    keepAlive = keepAlive && !context_->draining;
    const std::vector<std::uint8_t> bytes = response.serialized(keepAlive, std::chrono::system_clock::now());
    co_await connection_->send(bytes);
    if (!keepAlive) closed_ = true;
}

}  // namespace pavlune
