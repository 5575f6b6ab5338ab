#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "BodyReader.h"
#include "HTTPConnection.h"
#include "HTTPResponse.h"
#include "IPPConnectionSlots.h"
#include "IPPDecoder.h"
#include "IPPMessage.h"
#include "IPPMessageAssembler.h"
#include "IPPServerContext.h"
#include "IPPServerRequest.h"
#include "RequestHead.h"
#include "UploadFile.h"

namespace pavlune {

// Serves one connection of the IPP server: reads its requests one after another and answers
// each (method, path and content checks, "100 Continue", the IPP message at the start of the
// body, Basic credentials when the handler asks for them, the document streamed into the
// incoming folder, the handler's answer). Runs as one coroutine on the server's strand; the
// handler's calls and the decoding of a large IPP part run elsewhere, on the server's handler
// threads, while the coroutine waits.
class HTTPSession {
public:
    // `peer`: the user the connection was admitted for, whose lines its failures count against.
    HTTPSession(std::shared_ptr<HTTPConnection> connection, std::shared_ptr<IPPServerContext> context,
                IPPConnectionSlots::Key peer);

    // The whole life of an accepted connection, which holds `slot` until it ends. Never throws.
    static asio::awaitable<void> serve(asio::ip::tcp::socket socket, std::shared_ptr<IPPServerContext> context,
                                       IPPConnectionSlots::Slot slot);

    // The request loop: until the peer stops, a response closes the connection, or a failure.
    asio::awaitable<void> run();

    // Answers one request; returns whether the connection stays open. Throws when no response
    // could be given; run() then logs, answers with an error status if it still can, and closes.
    asio::awaitable<bool> process(const RequestHead& head);

private:
    asio::awaitable<void> sendResponse(const ServerHTTPResponse& response, bool keepAlive);
    asio::awaitable<void> refuse(BodyReader& body, ServerHTTPResponse response, bool keepAlive);
    asio::awaitable<std::unique_ptr<UploadFile>> writeDocument(std::span<const std::uint8_t> leftover, BodyReader& body);
    asio::awaitable<void> endAfterFailure(std::exception_ptr failure);
    asio::awaitable<std::optional<IPPDecoder::Result>> decode(const IPPMessageAssembler& assembler);
    std::optional<std::vector<std::uint8_t>> answerAtOnce(const IPPServerRequest& request);
    asio::awaitable<IPPMessage> answer(const IPPServerRequest& request);
    asio::awaitable<void> tellUndelivered(const IPPServerRequest& request, const IPPMessage& response);

    std::shared_ptr<HTTPConnection> connection_;
    std::shared_ptr<IPPServerContext> context_;
    const IPPConnectionSlots::Key peer_;
    bool closed_ = false;  // a response ended the connection
};

}  // namespace pavlune
