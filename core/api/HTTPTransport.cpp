#include "api/HTTPTransport.h"

#include <algorithm>

#include "api/APIError.h"

namespace pavlune {

namespace {
bool sameName(const QByteArray& a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

std::optional<QByteArray> find(const HTTPHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}
}  // namespace

void HTTPRequest::setHeader(QByteArrayView name, QByteArray value) {
    std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
    headers.emplace_back(name.toByteArray(), std::move(value));
}

std::optional<QByteArray> HTTPRequest::header(QByteArrayView name) const { return find(headers, name); }

std::optional<QByteArray> HTTPResponse::header(QByteArrayView name) const { return find(headers, name); }

QCoro::Task<HTTPDownload> HTTPTransport::download(HTTPRequest request, std::filesystem::path destination,
                                                  std::uint64_t maxBytes, CancellationToken cancel) {
    HTTPDownload result;
    result.response = co_await data(std::move(request), std::move(cancel));
    if (result.response.status < 200 || result.response.status > 299) co_return result;
    if (static_cast<std::uint64_t>(result.response.body.size()) > maxBytes)
        throw APIError::invalidResponse("file too large");
    DownloadedFile file = DownloadedFile::create(destination);
    file.append(result.response.body.constData(), static_cast<std::size_t>(result.response.body.size()));
    result.response.body.clear();
    result.file.emplace(std::move(file));
    co_return result;
}

TransportError::TransportError(std::string description, std::int64_t code)
    : Error("core.TransportError", std::move(description), "QNetworkReply.NetworkError", code) {}

}  // namespace pavlune
