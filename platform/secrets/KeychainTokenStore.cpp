#include "KeychainTokenStore.h"

#include <utility>

#include "DiagnosticLog.h"
#include "Json.h"
#include "KeychainError.h"

namespace pavlune {
namespace {

// Written over the item when it cannot be deleted, so that it no longer decodes as tokens.
constexpr std::string_view signedOutMarker = "signed-out";

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

KeychainTokenStore::KeychainTokenStore(std::string service, std::chrono::milliseconds callBound)
    : service_(std::move(service)), client_(service_, std::string(account), callBound) {}

void KeychainTokenStore::useMemory(const SecretServiceFailure& failure) noexcept {
    if (inMemory_.exchange(true)) return;
    try {
        DiagnosticLog::app().write(
            "auth.log", "Secret Service not available (" + oneLine(failure.message) +
                            "); sign-in tokens are kept in memory until the application quits");
    } catch (...) {
        // The note is lost; the tokens are still kept in memory.
    }
}

std::optional<AuthTokens> KeychainTokenStore::load() {
    if (inMemory_) return memory_.load();
    const auto lookup = client_.lookup();
    if (lookup.failure) {
        if (!lookup.failure->unavailable) return std::nullopt;
        useMemory(*lookup.failure);
        return memory_.load();
    }
    if (!lookup.secret) return std::nullopt;
    try {
        return AuthTokens::fromJson(*lookup.secret);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

void KeychainTokenStore::save(const AuthTokens& tokens) {
    const std::string data = tokens.toJson();
    if (inMemory_) {
        memory_.save(tokens);
        return;
    }
    const auto failure = client_.store(service_, data);
    if (!failure) return;
    if (!failure->unavailable) throw KeychainError(failure->code, failure->message);
    useMemory(*failure);
    memory_.save(tokens);
}

void KeychainTokenStore::clear() noexcept {
    memory_.clear();
    if (inMemory_) return;
    try {
        const auto deleteFailure = client_.clear();
        if (!deleteFailure) return;
        if (deleteFailure->unavailable) {
            useMemory(*deleteFailure);
            return;
        }
        const auto overwriteFailure = client_.store(service_, signedOutMarker);
        const bool cleared = !load().has_value();
        DiagnosticLog::app().write(
            "auth.log", "Keychain delete failed status=" + std::to_string(deleteFailure->code) +
                            "; overwrite status=" + std::to_string(overwriteFailure ? overwriteFailure->code : 0) +
                            " cleared=" + (cleared ? "true" : "false"));
    } catch (...) {
        // Nothing reaches the caller; at worst the log line is lost.
    }
}

}  // namespace pavlune
