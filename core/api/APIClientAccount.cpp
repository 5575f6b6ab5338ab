// The account side of the document service: sign-in exchange, user record, sign-out, licence
// agreement, storage used and account deletion.
#include <cmath>

#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "api/TokenStoring.h"
#include "settings/FormatDouble.h"
#include "Json.h"

namespace pavlune {

// The network calls here await an answer and either use its body or let a refusal surface as an
// APIError. The sign-in exchange goes through send() and judges the status itself, because its
// bearer is the intermediate token and not the stored pair. The other requests go through
// authorized(), which reports a refusal by throwing; the 404 and 409 handlers below depend on
// that. The shared state is the token store: the exchange fills it, while signOut() and
// deleteAccount() empty it.
QCoro::Task<> APIClient::exchangeAppleSignIn(std::string intermediateToken, std::string secret,
                                             CancellationToken cancel) {
    HTTPRequest request;
    request.method = "POST";
    request.url = endpointURL("login/apple/exchange");
    request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + intermediateToken));
    request.setHeader("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(json::dump(Json{{"r", secret}}));
    const HTTPResponse response = co_await send(std::move(request), "POST /login/apple/exchange", std::move(cancel));

    if (response.status == 401) {
        log_.write("auth.log", "Apple sign-in exchange rejected status=401");
        throw APIError::reauthenticationRequired();
    }
    if (response.status != 200) {
        log_.write("auth.log", "Apple sign-in exchange failed status=" + std::to_string(response.status));
        throw APIError::http(response.status, errorMessage(response.body));
    }
    const TokenPair pair = decodeTokenPair(response.body);
    // A fresh pair: whatever the store held before (another account's details included) goes.
    // Named first: g++ 12 destroys twice an aggregate temporary handed to a coroutine in co_await.
    AuthTokens fresh{pair.accessToken, pair.refreshToken, std::nullopt, std::nullopt};
    co_await tokens_->saveAsync(std::move(fresh));
    log_.write("auth.log", "Signed in with Apple (web flow)");
}

// Asks before creating, so an account that already has a record costs one GET and is not posted
// again.
QCoro::Task<> APIClient::ensureUserRecord(CancellationToken cancel) {
    // co_await is not allowed inside a catch handler, so the handler only notes the 404 and the
    // POST runs after it.
    bool missing = false;
    try {
        co_await authorized("GET", "users", {}, std::nullopt, std::nullopt, cancel);
    } catch (const APIError& error) {
        // statusCode() is empty for kinds other than http, and an empty optional differs from 404,
        // so transport and sign-in failures are rethrown here as well.
        if (error.statusCode() != 404) throw;
        missing = true;
    }
    if (!missing) co_return;
    log_.write("auth.log", "GET /users returned 404. Creating the user with POST /users");
    co_await authorized("POST", "users", {}, std::nullopt, std::nullopt, std::move(cancel));
    log_.write("auth.log", "POST /users completed");
}

// Makes no request of its own; only the local tokens go.
void APIClient::signOut() noexcept {
    tokens_->clear();
    log_.write("auth.log", "Signed out");
}

QCoro::Task<EulaAgreement> APIClient::eulaAgreement(CancellationToken cancel) {
    const HTTPResponse response =
        co_await authorized("GET", "users/eula", {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return decode<EulaAgreement>(response.body);
}

QCoro::Task<EulaAgreement> APIClient::agreeToEula(double version, CancellationToken cancel) {
    // JSON has no infinity or NaN; such a version is refused before anything is sent.
    if (!std::isfinite(version)) throw JsonError("cannot encode JSON: version is not a finite number");
    QByteArray body = QByteArray::fromStdString(json::dump(Json{{"version", version}}));
    const HTTPResponse response = co_await authorized("POST", "users/eula", {}, std::move(body),
                                                      std::string("application/json"), std::move(cancel));
    co_return decode<EulaAgreement>(response.body);
}

// Returns the version to keep after comparing both sides. Local 2 against server 1 posts 2; local
// 1 against server 2 returns 2 without posting.
QCoro::Task<std::optional<double>> APIClient::syncEulaAgreement(std::optional<double> agreedVersion,
                                                                CancellationToken cancel) {
    const std::optional<double> server = (co_await eulaAgreement(cancel)).version;
    if (!agreedVersion) co_return server;
    const double local = *agreedVersion;
    // Without a server record only a version above 0 counts, so a local 0 posts nothing. Equal
    // versions are not newer, and NaN compares false, so it never reaches agreeToEula().
    const bool newer = server ? local > *server : local > 0;
    if (!newer) co_return server;

    // Still empty after the try block only when the POST met a 409, which is how the second GET is
    // chosen outside the handler.
    std::optional<EulaAgreement> recorded;
    try {
        recorded = co_await agreeToEula(local, cancel);
    } catch (const APIError& error) {
        if (error.statusCode() != 409) throw;
    }
    if (!recorded) {
        // 409: the service already holds a newer acceptance; its record is the answer.
        log_.write("api.log",
                   "EULA agreement not recorded: a newer version has already been agreed to version=" +
                       formatDouble(local));
        co_return (co_await eulaAgreement(std::move(cancel))).version;
    }
    log_.write("api.log", "EULA agreement recorded version=" +
                              (recorded->version ? formatDouble(*recorded->version) : std::string("-")));
    // An answer that names no version still counts as recorded, so the local version just sent
    // stands in for it.
    co_return recorded->version ? recorded->version : agreedVersion;
}

QCoro::Task<StorageUsage> APIClient::storage(CancellationToken cancel) {
    const HTTPResponse response =
        co_await authorized("GET", "users/storage", {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return decode<StorageUsage>(response.body);
}

QCoro::Task<> APIClient::deleteAccount(CancellationToken cancel) {
    co_await authorized("DELETE", "users", {}, std::nullopt, std::nullopt, std::move(cancel));
    // Reached only when the DELETE did not throw, so a failed deletion does not clear the tokens
    // here.
    tokens_->clear();
    log_.write("auth.log", "Account deleted and signed out");
}

}  // namespace pavlune
