/*
 * Searches and replaces headers kept as an ordered list of name and value pairs, and builds the
 * error for a failing HTTP stack. Requests and responses share one search, which ignores case and
 * returns the first match.
 */
#include "HTTPTransport.h"

#include <algorithm>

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
    // Every earlier spelling goes first, so "accept" replaces "Accept" and the new pair lands at
    // the end.
    std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
    headers.emplace_back(name.toByteArray(), std::move(value));
}

std::optional<QByteArray> HTTPRequest::header(QByteArrayView name) const { return find(headers, name); }

std::optional<QByteArray> HTTPResponse::header(QByteArrayView name) const { return find(headers, name); }

TransportError::TransportError(std::string description, std::int64_t code)
    : Error("core.TransportError", std::move(description), "QNetworkReply.NetworkError", code) {}

}  // namespace pavlune
