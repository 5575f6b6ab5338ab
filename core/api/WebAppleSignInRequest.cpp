#include "api/WebAppleSignInRequest.h"

#include <optional>
#include <utility>
#include <vector>

#include <QCryptographicHash>

#include "Base64.h"
#include "PavluneConstants.h"
#include "api/QueryEncoding.h"
#include "SecureRandom.h"

namespace pavlune {

namespace {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // nothing for an item without "="
};

std::vector<QueryItem> queryItems(const QUrl& url) {
    std::vector<QueryItem> items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& part : query.split('&')) {
        const qsizetype equals = part.indexOf('=');
        QueryItem item;
        item.name = QByteArray::fromPercentEncoding(equals < 0 ? part : part.left(equals)).toStdString();
        if (equals >= 0) item.value = QByteArray::fromPercentEncoding(part.mid(equals + 1)).toStdString();
        items.push_back(std::move(item));
    }
    return items;
}

// The value of the first item with that name; an item without a value counts as missing.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, std::string_view name) {
    for (const QueryItem& item : items)
        if (item.name == name) return item.value;
    return std::nullopt;
}

}  // namespace

std::string WebAppleSignInRequest::randomBase64URL(std::size_t byteCount) {
    const std::vector<unsigned char> bytes = secureRandomBytes(byteCount);
    return Base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          Base64::Alphabet::url, Base64::Padding::unpadded);
}

std::string WebAppleSignInRequest::nonce(std::string_view secret) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(secret.data(), static_cast<qsizetype>(secret.size())), QCryptographicHash::Sha256);
    return Base64::encode(std::string_view(digest.constData(), static_cast<std::size_t>(digest.size())),
                          Base64::Alphabet::url, Base64::Padding::unpadded);
}

bool WebAppleSignInRequest::constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

WebAppleSignInRequest WebAppleSignInRequest::make(std::string_view servicesID, const QUrl& redirectURI,
                                                  const QUrl& authorizeURL) {
    WebAppleSignInRequest request;
    request.secret = randomBase64URL(32);
    request.state = randomBase64URL(24);

    const std::string redirect = redirectURI.toString(QUrl::FullyEncoded).toStdString();
    const std::string nonceValue = nonce(request.secret);
    const std::pair<std::string_view, std::string_view> items[] = {
        {"client_id", servicesID},         {"redirect_uri", redirect}, {"response_type", "code id_token"},
        {"response_mode", "form_post"},    {"state", request.state},   {"nonce", nonceValue},
    };
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += encodeQueryPart(name) + '=' + encodeQueryPart(value);
    }
    request.authorizationURL = authorizeURL;
    request.authorizationURL.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return request;
}

bool WebAppleSignInRequest::isCallbackFor(const QUrl& url) const {
    if (url.scheme().toLower().toStdString() != PavluneConstants::appleSignInCallbackScheme) return false;
    if (!url.isValid() || !url.hasQuery()) return false;
    const std::optional<std::string> returnedState = firstValue(queryItems(url), "state");
    return returnedState && constantTimeEquals(*returnedState, state);
}

std::string WebAppleSignInRequest::intermediateToken(const QUrl& url) const {
    if (url.scheme().toLower().toStdString() != PavluneConstants::appleSignInCallbackScheme)
        throw WebAppleSignInError::invalidCallback();
    if (!url.isValid() || !url.hasQuery()) throw WebAppleSignInError::invalidCallback();
    const std::vector<QueryItem> items = queryItems(url);

    const std::optional<std::string> returnedState = firstValue(items, "state");
    if (!returnedState || !constantTimeEquals(*returnedState, state)) throw WebAppleSignInError::stateMismatch();

    if (const auto error = firstValue(items, "error")) {
        if (*error == "access_denied") throw WebAppleSignInError::canceled();
        throw WebAppleSignInError::server(*error);
    }
    const std::optional<std::string> token = firstValue(items, "t");
    if (!token || token->empty()) throw WebAppleSignInError::invalidCallback();
    return *token;
}

}  // namespace pavlune
