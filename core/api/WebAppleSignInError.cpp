#include "api/WebAppleSignInError.h"

#include <QString>

#include "Localization.h"

namespace pavlune {

namespace {

std::string text(WebAppleSignInError::Kind kind) {
    switch (kind) {
    case WebAppleSignInError::Kind::server:
        // The key keeps its line breaks; the shown text does not.
        return QString::fromStdString(L("Appleでのサインインに失敗しました。\n時間をおいて、もう一度お試しください。\n\n"))
            .trimmed()
            .toStdString();
    case WebAppleSignInError::Kind::canceled: return L("Appleでのサインインをキャンセルしました。");
    case WebAppleSignInError::Kind::stateMismatch:
        return L("サインインの応答を確認できませんでした。もう一度お試しください。");
    case WebAppleSignInError::Kind::invalidCallback:
        return L("サインインの応答を読み取れませんでした。もう一度お試しください。");
    }
    return {};
}

}  // namespace

WebAppleSignInError::WebAppleSignInError(Kind kind, std::string serverError)
    : Error("core.WebAppleSignInError", text(kind), "core.WebAppleSignInError", static_cast<std::int64_t>(kind)),
      kind_(kind),
      serverError_(std::move(serverError)) {}

WebAppleSignInError WebAppleSignInError::server(std::string error) {
    return WebAppleSignInError(Kind::server, std::move(error));
}
WebAppleSignInError WebAppleSignInError::canceled() { return WebAppleSignInError(Kind::canceled, {}); }
WebAppleSignInError WebAppleSignInError::stateMismatch() { return WebAppleSignInError(Kind::stateMismatch, {}); }
WebAppleSignInError WebAppleSignInError::invalidCallback() { return WebAppleSignInError(Kind::invalidCallback, {}); }

std::string WebAppleSignInError::errorDescription() const { return text(kind_); }

}  // namespace pavlune
