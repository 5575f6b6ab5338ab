#include "api/APIClient.h"

#include <QTextBoundaryFinder>

#include "api/HTTPTransport.h"
#include "api/JWTClaims.h"
#include "api/QueryEncoding.h"
#include "Json.h"
#include "PavluneConstants.h"
#include "api/TokenStoring.h"
#include "async/CancellationError.h"
#include "async/SharedTask.h"

namespace pavlune {

namespace {

constexpr auto expiryMargin = std::chrono::seconds(60);
constexpr qsizetype loggedMessageCharacters = 300;

// The first `count` user-perceived characters of a text.
std::string prefixCharacters(const std::string& text, qsizetype count) {
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        end = next;
    }
    return string.left(end).toStdString();
}

}  // namespace

APIClient::APIClient(QUrl baseURL, std::shared_ptr<HTTPTransport> transport, std::shared_ptr<TokenStoring> tokens,
                     DiagnosticLog& log, Clock now)
    : baseURL_(std::move(baseURL)),
      transport_(std::move(transport)),
      tokens_(std::move(tokens)),
      log_(log),
      now_(std::move(now)) {}

QCoro::Task<std::optional<AuthTokens>> APIClient::loadTokens(CancellationToken cancel) {
    const SharedTask<std::optional<AuthTokens>> read(tokens_->loadAsync());
    // Named first: g++ 12 destroys twice a temporary handed to a coroutine in co_await.
    QCoro::Task<std::optional<AuthTokens>> waiting = read.wait(std::move(cancel));
    std::optional<AuthTokens> tokens = co_await std::move(waiting);
    co_return tokens;
}

bool APIClient::isSignedIn() const { return currentTokens().has_value(); }

std::optional<AuthTokens> APIClient::currentTokens() const {
    if (!tokens_->isLoaded()) return std::nullopt;
    return tokens_->load();
}

std::optional<std::string> APIClient::currentAccountID() const {
    const auto tokens = currentTokens();
    if (!tokens) return std::nullopt;
    return JWTClaims::subject(tokens->accessToken);
}

std::string APIClient::escape(std::string_view text) {
    const QByteArray encoded =
        QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), "!$&'()*+,:=@");
    if (encoded.isEmpty()) return std::string(text);
    return encoded.toStdString();
}

QUrl APIClient::endpointURL(std::string_view path, const QueryItems& query) const {
    QUrl url = baseURL_.resolved(QUrl(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))));
    // Paths are fixed texts and escaped identifiers; anything that would leave the service's
    // origin (and take the bearer token with it) is refused before a byte is sent.
    if (!url.isValid() || url.scheme() != baseURL_.scheme() || url.host() != baseURL_.host() ||
        url.port() != baseURL_.port() || !url.userInfo().isEmpty())
        throw APIError::invalidResponse("request URL outside the service");
    if (!query.empty()) {
        QByteArray encoded;
        for (const auto& [name, value] : query) {
            if (!encoded.isEmpty()) encoded += '&';
            encoded += encodeQueryPart(name) + '=' + encodeQueryPart(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

HTTPRequest APIClient::authorizedRequest(const std::string& method, const std::string& path, const QueryItems& query,
                                         const std::optional<QByteArray>& body,
                                         const std::optional<std::string>& contentType,
                                         const std::string& accessToken) const {
    HTTPRequest request;
    request.method = QByteArray::fromStdString(method);
    request.url = endpointURL(path, query);
    request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + accessToken));
    request.setHeader("Accept", "application/json");
    if (contentType) request.setHeader("Content-Type", QByteArray::fromStdString(*contentType));
    request.body = body;
    return request;
}

QCoro::Task<HTTPResponse> APIClient::authorized(std::string method, std::string path, QueryItems query,
                                                std::optional<QByteArray> body,
                                                std::optional<std::string> contentType, CancellationToken cancel) {
    const std::optional<AuthTokens> loaded = co_await tokens_->loadAsync();
    if (!loaded) throw APIError::reauthenticationRequired();
    AuthTokens used = *loaded;

    const auto expiry = JWTExpiration::date(used.accessToken);
    if (expiry && *expiry <= now_() + expiryMargin) {
        log_.write("auth.log", "Access token expires soon. Refreshing before " + method + " /" + path);
        used = co_await refresh(used, cancel);
    }

    const std::string label = method + " /" + path;
    HTTPResponse response =
        co_await send(authorizedRequest(method, path, query, body, contentType, used.accessToken), label, cancel);
    if (response.status != 401) co_return accepted(std::move(response), label);

    // One renewal and one retry after a 401.
    used = co_await refresh(used, cancel);
    response = co_await send(authorizedRequest(method, path, query, body, contentType, used.accessToken), label, cancel);
    if (response.status == 401) {
        // Only the refused tokens are forgotten: a sign-in made meanwhile stays.
        const auto stored = co_await tokens_->loadAsync();
        if (stored && stored->accessToken == used.accessToken) tokens_->clear();
        throw APIError::reauthenticationRequired();
    }
    co_return accepted(std::move(response), label);
}

HTTPResponse APIClient::accepted(HTTPResponse response, const std::string& label) const {
    if (response.status >= 200 && response.status <= 399) return response;
    if (response.status == 429) throw APIError::throttled();
    const std::optional<std::string> message = errorMessage(response.body);
    log_.write("api.log", label + " failed status=" + std::to_string(response.status) + " error=" +
                              (message ? prefixCharacters(*message, loggedMessageCharacters) : "-"));
    throw APIError::http(response.status, message);
}

void APIClient::addClientVersion(HTTPRequest& request) const {
    if (request.url.host() == baseURL_.host())
        request.setHeader(QByteArray(PavluneConstants::clientVersionHeader.data(),
                                     static_cast<qsizetype>(PavluneConstants::clientVersionHeader.size())),
                          QByteArray(PavluneConstants::clientVersionHeaderValue.data(),
                                     static_cast<qsizetype>(PavluneConstants::clientVersionHeaderValue.size())));
}

void APIClient::rethrowExchangeFailure(const std::string& label) const {
    try {
        throw;
    } catch (const APIError&) {
        throw;
    } catch (const CancellationError&) {
        // The caller's own choice, not a failure of the network: passed on, not logged.
        throw;
    } catch (const std::exception& error) {
        log_.write("api.log", label + " transport error", &error);
        throw APIError::transport(error.what());
    }
}

QCoro::Task<HTTPResponse> APIClient::send(HTTPRequest request, std::string label, CancellationToken cancel) {
    addClientVersion(request);
    try {
        co_return co_await transport_->data(std::move(request), std::move(cancel));
    } catch (...) {
        rethrowExchangeFailure(label);
    }
}

QCoro::Task<HTTPDownload> APIClient::sendDownload(HTTPRequest request, std::string label,
                                                  std::filesystem::path destination, CancellationToken cancel) {
    addClientVersion(request);
    try {
        co_return co_await transport_->download(std::move(request), std::move(destination), maxDownloadBytes,
                                                std::move(cancel));
    } catch (...) {
        rethrowExchangeFailure(label);
    }
}

void APIClient::requireIdentifier(std::string_view identifier) {
    // "." and ".." would be resolved away ("documents/.." is "/"), and a NUL ends C strings.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('\0') != std::string_view::npos)
        throw APIError::invalidResponse("invalid identifier");
}

std::string APIClient::documentPath(std::string_view documentID) {
    requireIdentifier(documentID);
    return "documents/" + escape(documentID);
}

QCoro::Task<AuthTokens> APIClient::refresh(AuthTokens used, CancellationToken cancel) {
    // Named first: g++ 12 destroys twice a lambda converted to a coroutine's parameter inside co_await.
    RefreshCoordinator::Operation operation = [this, used] { return renew(used); };
    co_return co_await refresher_.run(std::move(operation), std::move(cancel));
}

// The store may hold other tokens than `loaded` once an exchange is over: a sign-in, a sign-out
// or another renewal happened meanwhile. Those win over the answer in hand. Nothing when the
// store still holds `loaded`; the stored tokens when they are the same account's; otherwise
// (signed out, or signed in with another account) the call cannot go on.
QCoro::Task<std::optional<AuthTokens>> APIClient::resolveStoreChange(AuthTokens loaded) {
    const std::optional<AuthTokens> stored = co_await tokens_->loadAsync();
    if (stored == loaded) co_return std::nullopt;
    if (!stored) throw APIError::reauthenticationRequired();
    if (JWTClaims::subject(stored->accessToken) == JWTClaims::subject(loaded.accessToken)) co_return stored;
    log_.write("auth.log", "Signed in with another account while the request was in progress. Not retrying it");
    throw APIError::reauthenticationRequired();
}

QCoro::Task<AuthTokens> APIClient::renew(AuthTokens used) {
    const std::optional<AuthTokens> stored = co_await tokens_->loadAsync();
    if (stored && stored->accessToken != used.accessToken) {
        // Renewed by another caller, or a sign-in, while this request was on its way.
        if (JWTClaims::subject(stored->accessToken) == JWTClaims::subject(used.accessToken)) co_return *stored;
        log_.write("auth.log", "Signed in with another account while the request was in progress. Not retrying it");
        throw APIError::reauthenticationRequired();
    }
    const std::optional<AuthTokens> current = co_await tokens_->loadAsync();
    if (!current) throw APIError::reauthenticationRequired();

    HTTPRequest request;
    request.method = "POST";
    request.url = endpointURL("login/refresh");
    request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + current->refreshToken));
    // No cancellation token: the renewal serves every waiter, and one leaving must not end it.
    const HTTPResponse response = co_await send(std::move(request), "POST /login/refresh");

    if (response.status == 200) {
        const TokenPair pair = decodeTokenPair(response.body);
        if (auto meanwhile = co_await resolveStoreChange(*current)) co_return *meanwhile;
        AuthTokens renewed{pair.accessToken, pair.refreshToken, current->appleUserID, current->email};
        co_await tokens_->saveAsync(renewed);
        log_.write("auth.log", "Access token refreshed");
        co_return renewed;
    }
    if (response.status == 401) {
        log_.write("auth.log", "Refresh rejected; re-authentication required");
        if (auto meanwhile = co_await resolveStoreChange(*current)) co_return *meanwhile;
        tokens_->clear();
        throw APIError::reauthenticationRequired();
    }
    throw APIError::http(response.status, errorMessage(response.body));
}

APIClient::TokenPair APIClient::decodeTokenPair(const QByteArray& body) {
    try {
        const Json object = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                        json::TopLevel::object);
        return TokenPair{json::requireString(object, "access_token"), json::requireString(object, "refresh_token")};
    } catch (const std::exception&) {
        throw APIError::invalidResponse("token pair missing");
    }
}

std::optional<std::string> APIClient::errorMessage(const QByteArray& body) {
    try {
        const Json object = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                        json::TopLevel::object);
        const auto it = object.find("error");
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pavlune
