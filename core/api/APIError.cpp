/*
 * Builds the client's failures and supplies their user-facing text. The constructor is private, so
 * errors start in the factories, which fill only the payload their kind uses and leave status 0,
 * no message or a blank detail otherwise. sourceText() picks the Japanese source string for a
 * kind, and L() looks it up once at construction for the Error base and again on each
 * errorDescription() call.
 */
#include "api/APIError.h"

#include "Localization.h"

namespace pavlune {

namespace {
// The returned views point at string literals, so they never dangle. The empty return after the
// switch covers a value outside the enum.
std::string_view sourceText(APIError::Kind kind) {
    switch (kind) {
    case APIError::Kind::http: return "パヴルンサーバーへの送信に失敗しました。";
    case APIError::Kind::invalidResponse: return "パヴルンサーバーの応答を読み取れませんでした。";
    case APIError::Kind::transport:
        return "パヴルンサーバーに接続できませんでした。ネットワーク接続を確認してください。";
    case APIError::Kind::reauthenticationRequired:
        return "サインインの有効期限が切れました。もう一度Appleでサインインしてください。";
    case APIError::Kind::throttled:
        return "サーバーが混み合っています。しばらくしてからもう一度お試しください。";
    }
    return {};
}
}  // namespace

// The kind's number is passed to the base, so reordering the enum changes it: http is 0, throttled
// is 4.
APIError::APIError(Kind kind, int status, std::optional<std::string> message, std::string detail)
    : Error("core.APIError", L(sourceText(kind)), "core.APIError", static_cast<std::int64_t>(kind)),
      kind_(kind),
      status_(status),
      message_(std::move(message)),
      detail_(std::move(detail)) {}

APIError APIError::http(int status, std::optional<std::string> message) {
    return APIError(Kind::http, status, std::move(message), {});
}
APIError APIError::invalidResponse(std::string detail) {
    return APIError(Kind::invalidResponse, 0, std::nullopt, std::move(detail));
}
APIError APIError::transport(std::string detail) {
    return APIError(Kind::transport, 0, std::nullopt, std::move(detail));
}
APIError APIError::reauthenticationRequired() { return APIError(Kind::reauthenticationRequired, 0, std::nullopt, {}); }
APIError APIError::throttled() { return APIError(Kind::throttled, 0, std::nullopt, {}); }

std::optional<int> APIError::statusCode() const noexcept {
    if (kind_ == Kind::http) return status_;
    return std::nullopt;
}

std::string APIError::errorDescription() const { return L(sourceText(kind_)); }

bool APIError::operator==(const APIError& other) const {
    return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_ &&
           detail_ == other.detail_;
}

bool isReauthentication(const std::exception& error) noexcept {
    // The pointer form of the cast yields null for other types instead of throwing, as noexcept
    // requires.
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api != nullptr && api->kind() == APIError::Kind::reauthenticationRequired;
}

}  // namespace pavlune
