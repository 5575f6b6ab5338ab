#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

#include "api/APIError.h"
#include "api/AuthTokens.h"
#include "DiagnosticLog.h"
#include "documents/DocumentSummary.h"
#include "api/DownloadedFile.h"
#include "eula/EulaAgreement.h"
#include "documents/FavoriteTree.h"
#include "api/RefreshCoordinator.h"
#include "documents/ServerDocument.h"
#include "documents/StorageUsage.h"
#include "async/CancellationToken.h"

namespace pavlune {

// The transport and the token store are the caller's to make; the client only holds them.
class HTTPTransport;
class TokenStoring;
struct HTTPDownload;
struct HTTPRequest;
struct HTTPResponse;

// The application's one client of the document service. It owns the rules every call follows:
// addressing, headers, the bearer token (renewed shortly before it expires and once after a
// 401, single-flight), the accepted statuses, and APIError. Calls run on the main thread; the
// client must outlive them (the application keeps one for the whole run).
//
// Every endpoint takes a cancellation token, handed to the transport: a cancelled call ends
// with CancellationError. Identifiers that would not stay one path segment (empty, ".", "..",
// or holding a NUL) are refused with APIError (invalidResponse "invalid identifier") before
// anything is sent.
class APIClient {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // The largest file a download takes; a larger one fails with invalidResponse "file too large".
    static constexpr std::uint64_t maxDownloadBytes = 4ULL * 1024 * 1024 * 1024;

    // `baseURL` is the service's base, path "/" (PavluneConstants::apiBaseURL in the application).
    APIClient(QUrl baseURL, std::shared_ptr<HTTPTransport> transport, std::shared_ptr<TokenStoring> tokens,
              DiagnosticLog& log, Clock now = &std::chrono::system_clock::now);
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const QUrl& baseURL() const noexcept { return baseURL_; }

    // The stored tokens, awaited: the run's first read asks the keyring, which may take long (an
    // unlock prompt waits for the user). `cancel` ends only this wait; the read goes on.
    QCoro::Task<std::optional<AuthTokens>> loadTokens(CancellationToken cancel = {});

    // What the store holds as far as it knows now, never waiting for it: before its first read
    // has ended (or after a refused one) these answer as signed out.
    bool isSignedIn() const;
    std::optional<AuthTokens> currentTokens() const;
    // The subject of the stored access token.
    std::optional<std::string> currentAccountID() const;

    // Account, sign-in and licence agreement (APIClientAccount.cpp).

    // Turns a finished web sign-in into the service's tokens and stores them.
    QCoro::Task<> exchangeAppleSignIn(std::string intermediateToken, std::string secret, CancellationToken cancel = {});
    // Makes sure the service has a user record: GET "users", and POST it after a 404.
    QCoro::Task<> ensureUserRecord(CancellationToken cancel = {});
    // Forgets the tokens; nothing is sent.
    void signOut() noexcept;
    QCoro::Task<EulaAgreement> eulaAgreement(CancellationToken cancel = {});
    QCoro::Task<EulaAgreement> agreeToEula(double version, CancellationToken cancel = {});
    // Brings the service's record up to the version accepted here; the version now recorded.
    QCoro::Task<std::optional<double>> syncEulaAgreement(std::optional<double> agreedVersion,
                                                         CancellationToken cancel = {});
    QCoro::Task<StorageUsage> storage(CancellationToken cancel = {});
    // Deletes the account; the tokens are forgotten once the service confirmed it.
    QCoro::Task<> deleteAccount(CancellationToken cancel = {});

    // Documents (APIClientDocuments.cpp).

    // The document model, each read from its answer. The readers' failures pass unchanged:
    // JsonError for a body that is not JSON, otherwise APIError.
    QCoro::Task<std::vector<DocumentSummary>> documentList(CancellationToken cancel = {});
    QCoro::Task<ServerDocument> document(std::string id, CancellationToken cancel = {});
    QCoro::Task<FavoriteTree> favorites(CancellationToken cancel = {});

    // The document's property JSON exactly as the service sent it.
    QCoro::Task<QByteArray> documentProperty(std::string documentID, CancellationToken cancel = {});
    QCoro::Task<> deleteDocument(std::string documentID, CancellationToken cancel = {});
    QCoro::Task<> putDocumentProperty(std::string documentID, std::string propertyJSON, CancellationToken cancel = {});
    QCoro::Task<> pushDocumentChange(CancellationToken cancel = {});

    // File transfers through presigned storage URLs (APIClientTransfers.cpp).

    // Sends the file's bytes to storage; the storage version identifier of the stored file.
    // `fileID` is already a file identifier (FileIDCodec::encode of the path).
    QCoro::Task<std::string> uploadDocumentFile(std::string documentID, std::string fileID, std::filesystem::path file,
                                                CancellationToken cancel = {});
    // Streams the file (the stored version `versionID` when given) into a temporary file beside
    // `destination`; the caller puts it there with `place()`. `path` is the file's path inside
    // the document.
    QCoro::Task<DownloadedFile> downloadDocumentFile(std::string documentID, std::string path,
                                                     std::optional<std::string> versionID,
                                                     std::filesystem::path destination, CancellationToken cancel = {});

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
    // The same for a download whose 2xx body goes to a file beside `destination`.
    QCoro::Task<HTTPDownload> sendDownload(HTTPRequest request, std::string label, std::filesystem::path destination,
                                           CancellationToken cancel = {});
    // Renews the tokens a request used (single-flight); `cancel` ends only this caller's wait.
    QCoro::Task<AuthTokens> refresh(AuthTokens used, CancellationToken cancel = {});

    static TokenPair decodeTokenPair(const QByteArray& body);
    static std::optional<std::string> errorMessage(const QByteArray& body);
    // Reads a record with its own `fromJson`; logs and fails with invalidResponse(Record::name).
    template <typename Record>
    Record decode(const QByteArray& body) const;

    QCoro::Task<AuthTokens> renew(AuthTokens used);
    QCoro::Task<std::optional<AuthTokens>> resolveStoreChange(AuthTokens loaded);
    void addClientVersion(HTTPRequest& request) const;
    // Inside a catch handler of a failed exchange: passes APIError and CancellationError on,
    // logs anything else as a transport error and throws APIError::transport.
    [[noreturn]] void rethrowExchangeFailure(const std::string& label) const;

    // "documents/" + the escaped document identifier, after the identifier check.
    static std::string documentPath(std::string_view documentID);
    // Refuses an identifier that would not stay one path segment.
    static void requireIdentifier(std::string_view identifier);
    // The transfer URL a presign answer names: a redirection's Location, else the body's
    // "presigned_url". `requestURL` stands in for an answer without its own URL.
    static QUrl presignedURL(const HTTPResponse& answer, const QUrl& requestURL);
    // The URL itself when its scheme is "https"; no transfer is made any other way.
    static QUrl validateTransferURL(QUrl url);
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
