#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QUrl>

#include "Error.h"
#include "async/CancellationToken.h"

namespace pavlune {

using HTTPHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// One HTTP request as the client builds it.
struct HTTPRequest {
    QByteArray method = "GET";
    QUrl url;
    HTTPHeaders headers;
    std::optional<QByteArray> body;

    // Sets a header, replacing every earlier value of that name (names compare ignoring case).
    void setHeader(QByteArrayView name, QByteArray value);
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// The answer to a request: whatever status it has, 3xx included (redirects are not followed).
struct HTTPResponse {
    int status = 0;
    QUrl url;
    HTTPHeaders headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A failure of the HTTP stack itself: no connection, a time-out, a refused certificate, a file
// that cannot be read for upload. Its description is the stack's text for the failure.
class TransportError : public Error {
public:
    TransportError(std::string description, std::int64_t code);
};

// The replaceable HTTP back end of the document-service client and the update check.
// Every answer with an HTTP status is returned, whatever the status. Failures: TransportError,
// CancellationError when `cancel` is cancelled first, and APIError (invalidResponse "not HTTP")
// for an answer that is not HTTP.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;

    virtual QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken cancel = {}) = 0;

    // Sends the file's bytes as the request body, read as they are sent.
    virtual QCoro::Task<HTTPResponse> upload(HTTPRequest request, std::filesystem::path file,
                                             CancellationToken cancel = {}) = 0;
};

}  // namespace pavlune
