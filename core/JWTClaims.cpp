/*
 * Reads claims out of a token's payload, its second non-empty piece; the other pieces are not
 * read. The payload goes from base64url to padded standard base64, then to bytes, then to a JSON
 * object. The subject and the expiry both start from that object, and a token that cannot be read
 * gives an empty optional rather than an exception.
 */
#include "JWTClaims.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pavlune {
namespace {

// The value of one base64 character, or -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict decoding: length a multiple of four, only alphabet characters, and "=" only as one or
// two final characters.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    const std::size_t dataChars = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) return std::nullopt;
        // Old bits fall off the top of the unsigned buffer harmlessly, as at most 12 low bits are
        // still needed. For "QQ==", two values of 16 make 1040 with 12 bits; shifting by 4 gives
        // 65, 'A', and the 4 spare bits are dropped.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The bound includes the end, so text after the last dot may be empty; it is then skipped like
    // any other empty piece, and "a..b" gives "a" and "b".
    while (start <= token.size()) {
        const std::size_t dot = token.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? token.size() : dot;
        if (end > start) pieces.push_back(token.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return pieces;
}

}  // namespace

std::optional<Json> JWTClaims::claims(std::string_view token) {
    const auto pieces = nonEmptyPieces(token);
    if (pieces.size() < 2) return std::nullopt;

    std::string payload(pieces[1]);
    // The decoder knows only the standard alphabet, so the two base64url characters are mapped to
    // it first.
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Restores the padding that tokens leave out: 10 characters get two "=", 8 get none. A length
    // of 5 would get three, which decodeBase64 refuses.
    payload.append((4 - payload.size() % 4) % 4, '=');

    const auto bytes = decodeBase64(payload);
    if (!bytes) return std::nullopt;
    try {
        return json::parse(*bytes, json::TopLevel::object);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

std::optional<std::string> JWTClaims::subject(std::string_view token) {
    const auto object = claims(token);
    if (!object) return std::nullopt;
    const auto it = object->find("sub");
    if (it == object->end() || !it->is_string()) return std::nullopt;
    auto sub = it->get<std::string>();
    if (sub.empty()) return std::nullopt;
    return sub;
}

std::optional<std::chrono::system_clock::time_point> JWTExpiration::date(std::string_view token) {
    const auto object = JWTClaims::claims(token);
    if (!object) return std::nullopt;
    const auto it = object->find("exp");
    if (it == object->end() || !it->is_number()) return std::nullopt;

    using Clock = std::chrono::system_clock;
    using Ticks = Clock::duration;
    // The arithmetic below needs a whole number of ticks per second and a signed 64-bit count.
    static_assert(Ticks::period::num == 1 && std::numeric_limits<Ticks::rep>::digits == 63);
    constexpr std::int64_t ticksPerSecond = Ticks::period::den;
    const double seconds = it->get<double>();
    // Whole seconds and the fraction apart, so the fraction keeps its precision at today's
    // magnitudes; instants the clock cannot hold are pinned to its ends rather than overflowing.
    constexpr double wholeLimit = 9223372036854775807.0 / ticksPerSecond;
    // floor keeps the fraction from 0 up to 1 for negative times too: -0.5 becomes -1 and 0.5.
    const double whole = std::floor(seconds);
    // These checks must come before the cast below, since converting a double outside the
    // integer's range is undefined.
    if (whole > wholeLimit) return Clock::time_point::max();
    if (whole < -wholeLimit) return Clock::time_point::min();
    Ticks::rep ticks = 0;
    // The sum can still overflow after the limit check. With nanosecond ticks, 9223372036 whole
    // seconds fit, but a further 0.9 s passes the maximum.
    if (__builtin_mul_overflow(static_cast<Ticks::rep>(whole), ticksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, std::llround((seconds - whole) * ticksPerSecond), &ticks)) {
        return seconds > 0 ? Clock::time_point::max() : Clock::time_point::min();
    }
    return Clock::time_point(Ticks(ticks));
}

}  // namespace pavlune
