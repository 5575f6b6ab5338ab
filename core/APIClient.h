#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include "APIError.h"
#include "AuthTokens.h"
#include "DiagnosticLog.h"
#include "HTTPTransport.h"
#include "RefreshCoordinator.h"
#include "TokenStoring.h"
#include "async/CancellationToken.h"

namespace pavlune {

// The application's one client of the document service. It owns the rules every call follows:
// addressing, headers, the bearer token (renewed shortly before it expires and once after a
// 401, single-flight), the accepted statuses, and APIError. Calls run on the main thread; the
// client must outlive them (the application keeps one for the whole run).
class APIClient {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // `baseURL` is the service's base, path "/" (PavluneConstants::apiBaseURL in the application).
    APIClient(QUrl baseURL, std::shared_ptr<HTTPTransport> transport, std::shared_ptr<TokenStoring> tokens,
              DiagnosticLog& log, Clock now = &std::chrono::system_clock::now);
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const QUrl& baseURL() const noexcept { return baseURL_; }

    bool isSignedIn() const;
    std::optional<AuthTokens> currentTokens() const;
    // The subject of the stored access token.
    std::optional<std::string> currentAccountID() const;

    // An identifier made safe as one path segment: everything but ASCII letters, digits and
    // @ ! $ & ' ( ) * + , - . : = _ ~ is percent-encoded as UTF-8 ("/" becomes %2F).
    static std::string escape(std::string_view text);

private:
    friend struct APIClientTestAccess;

    struct TokenPair {
        std::string accessToken;
        std::string refreshToken;
    };

    // An authenticated request with the renewal and status rules. `path` is relative ("documents").
    QCoro::Task<HTTPResponse> authorized(std::string method, std::string path, QueryItems query = {},
                                         std::optional<QByteArray> body = std::nullopt,
                                         std::optional<std::string> contentType = std::nullopt,
                                         CancellationToken cancel = {});
    // One exchange through the transport; `label` names the request in log lines.
    QCoro::Task<HTTPResponse> send(HTTPRequest request, std::string label, CancellationToken cancel = {});
    // Renews the tokens a request used (single-flight); `cancel` ends only this caller's wait.
    QCoro::Task<AuthTokens> refresh(AuthTokens used, CancellationToken cancel = {});

    static TokenPair decodeTokenPair(const QByteArray& body);
    static std::optional<std::string> errorMessage(const QByteArray& body);
    // Reads a record with its own `fromJson`; logs and fails with invalidResponse(Record::name).
    template <typename Record>
    Record decode(const QByteArray& body) const;

    QCoro::Task<AuthTokens> renew(AuthTokens used);
    std::optional<AuthTokens> resolveStoreChange(const AuthTokens& loaded);
    QUrl endpointURL(std::string_view path, const QueryItems& query = {}) const;
    HTTPRequest authorizedRequest(const std::string& method, const std::string& path, const QueryItems& query,
                                  const std::optional<QByteArray>& body,
                                  const std::optional<std::string>& contentType,
                                  const std::string& accessToken) const;
    HTTPResponse accepted(HTTPResponse response, const std::string& label) const;

    QUrl baseURL_;
    std::shared_ptr<HTTPTransport> transport_;
    std::shared_ptr<TokenStoring> tokens_;
    DiagnosticLog& log_;
    RefreshCoordinator refresher_;
    Clock now_;
};

template <typename Record>
Record APIClient::decode(const QByteArray& body) const {
    try {
        return Record::fromJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const std::exception& error) {
        log_.write("api.log", "Failed to decode " + std::string(Record::name), &error);
        throw APIError::invalidResponse(std::string(Record::name));
    }
}

}  // namespace pavlune
