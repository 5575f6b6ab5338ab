#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QUrl>

#include "api/DownloadedFile.h"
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

// The answer to a download. A 2xx body is in `file`, not yet at its destination, and
// `response.body` is empty; an answer with any other status keeps its (small) body in memory and
// has no file.
struct HTTPDownload {
    HTTPResponse response;
    std::optional<DownloadedFile> file;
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

    // Writes a 2xx body into a DownloadedFile beside `destination`. A body of more than
    // `maxBytes` fails with APIError (invalidResponse "file too large"). On any failure no file
    // is left. This default goes through `data` and holds the body in memory once; a transport
    // for large files streams it instead.
    virtual QCoro::Task<HTTPDownload> download(HTTPRequest request, std::filesystem::path destination,
                                               std::uint64_t maxBytes, CancellationToken cancel = {});
};

}  // namespace pavlune
