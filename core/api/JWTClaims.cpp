#include "api/JWTClaims.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Base64.h"

namespace pavlune {
namespace {

std::vector<std::string_view> nonEmptyPieces(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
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

    // base64url read as standard Base64: its two characters turned into "+" and "/", padding
    // added, so standard characters in the payload are read too.
    std::string payload(pieces[1]);
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    payload.append((4 - payload.size() % 4) % 4, '=');

    const auto bytes = Base64::decode(payload);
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
    static_assert(Ticks::period::num == 1 && std::numeric_limits<Ticks::rep>::digits == 63);
    constexpr std::int64_t ticksPerSecond = Ticks::period::den;
    const double seconds = it->get<double>();
    // Whole seconds and the fraction apart, so the fraction keeps its precision at today's
    // magnitudes; instants the clock cannot hold are pinned to its ends rather than overflowing.
    constexpr double wholeLimit = 9223372036854775807.0 / ticksPerSecond;
    const double whole = std::floor(seconds);
    if (whole > wholeLimit) return Clock::time_point::max();
    if (whole < -wholeLimit) return Clock::time_point::min();
    Ticks::rep ticks = 0;
    if (__builtin_mul_overflow(static_cast<Ticks::rep>(whole), ticksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, std::llround((seconds - whole) * ticksPerSecond), &ticks)) {
        return seconds > 0 ? Clock::time_point::max() : Clock::time_point::min();
    }
    return Clock::time_point(Ticks(ticks));
}

}  // namespace pavlune
