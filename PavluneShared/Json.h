#pragma once

// The one strict JSON helper: every reader of outside JSON goes through it.
//  - integers come only from JSON numbers written as integers and inside the target's range: no
//    silent narrowing, no fractions or exponents, no booleans (unless the caller asks for them);
//  - nesting deeper than a limit is refused before it can exhaust the stack;
//  - a document whose top level is not an object or array is refused where the caller says so.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Error.h"

namespace pavlune {

using Json = nlohmann::json;

class JsonError : public Error {
public:
    explicit JsonError(const std::string& text);
};

namespace json {

inline constexpr std::size_t defaultMaxDepth = 64;

enum class TopLevel { any, container, object, array };

// Parses UTF-8 JSON text. Throws JsonError on syntax errors, invalid UTF-8, nesting deeper than
// maxDepth, or a top level other than the one asked for.
Json parse(std::string_view text, TopLevel top = TopLevel::container,
           std::size_t maxDepth = defaultMaxDepth);

// Compact text (no white space), as the records that cross process boundaries are written.
std::string dump(const Json& value);

// Converts one JSON value to an integer type; `what` names it in the error.
template <std::integral T>
T toInteger(const Json& value, std::string_view what, bool allowBool = false) {
    if constexpr (std::same_as<T, bool>) {
        if (!value.is_boolean()) throw JsonError(std::string(what) + " is not a Boolean");
        return value.get<bool>();
    } else {
        if (value.is_boolean()) {
            if (allowBool) return static_cast<T>(value.get<bool>() ? 1 : 0);
            throw JsonError(std::string(what) + " is not a number");
        }
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw JsonError(std::string(what) + " is out of range");
            return static_cast<T>(v);
        }
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                    throw JsonError(std::string(what) + " is out of range");
            } else {
                if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    throw JsonError(std::string(what) + " is out of range");
            }
            return static_cast<T>(v);
        }
        if (value.is_number_float()) {
            // Written with a fraction or exponent, or too large for a 64-bit integer: the parsed
            // double may already have lost digits, so it is never taken as an integer.
            throw JsonError(std::string(what) + " is not a whole number");
        }
        throw JsonError(std::string(what) + " is not a number");
    }
}

// Keyed reads from an object. `require...` throws when the key is missing or of the wrong type;
// `optional...` gives nothing when the key is missing or null and throws on a wrong type.
const Json& require(const Json& object, std::string_view key);

template <std::integral T>
T requireInteger(const Json& object, std::string_view key, bool allowBool = false) {
    return toInteger<T>(require(object, key), key, allowBool);
}

template <std::integral T>
std::optional<T> optionalInteger(const Json& object, std::string_view key, bool allowBool = false) {
    if (!object.is_object()) throw JsonError("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return toInteger<T>(*it, key, allowBool);
}

std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);

}  // namespace json
}  // namespace pavlune
