/*
 * Parses, encodes and reads JSON, turning the library's exceptions into JsonError. Text passes a
 * depth scan, then the parser, then the check of its top level. The typed require functions get
 * their value through require, which throws on a missing key, while the optional ones do their own
 * find so that a missing key gives nullopt.
 */
#include "Json.h"

namespace pavlune {

JsonError::JsonError(const std::string& text)
    : Error("PavluneShared.JsonError", text, "PavluneShared.JsonError", 1) {}

namespace json {

namespace {

// The deepest nesting of the text's containers, counted without building anything; stops as soon
// as it passes `maxDepth`. Brackets inside strings do not count. Text that is not JSON may be
// miscounted, but the parser refuses it anyway.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    // Containers open at this point. For [[1],{"a":"["}] it goes 1, 2, 1, 2, 1, 0: the bracket in
    // the string is skipped, so a maxDepth of 2 accepts the text and 1 refuses it.
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            while (p < end) {
                const char s = *p++;
                if (s == '\\') {
                    // Skips the escaped character whatever it is, so an escaped quote does not end
                    // the string, while a quote after an escaped backslash does.
                    if (p < end) ++p;
                } else if (s == '"') {
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for a depth above 0 keeps a stray closing bracket from wrapping the
            // unsigned count.
            --depth;
        }
    }
    return false;
}

}  // namespace

Json parse(std::string_view text, TopLevel top, std::size_t maxDepth) {
    // Checked before the parse: nlohmann's callback parser, the other way to stop early, is
    // quadratic on long arrays of objects.
    if (nestsDeeperThan(text, maxDepth)) throw JsonError("JSON nesting deeper than " + std::to_string(maxDepth));
    Json result;
    try {
        result = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonError(std::string("invalid JSON: ") + e.what());
    }
    switch (top) {
    // Bare strings, numbers, Booleans and null pass here; the other cases refuse them.
    case TopLevel::any: break;
    case TopLevel::container:
        if (!result.is_object() && !result.is_array()) throw JsonError("top level is not an object or array");
        break;
    case TopLevel::object:
        if (!result.is_object()) throw JsonError("top level is not an object");
        break;
    case TopLevel::array:
        if (!result.is_array()) throw JsonError("top level is not an array");
        break;
    }
    return result;
}

std::string dump(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw JsonError(std::string("cannot encode JSON: ") + e.what());
    }
}

// The result refers into `object`, so it must not outlive it. A key holding null counts as present
// and is returned; the typed readers then refuse it as a wrong type.
const Json& require(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonError("not an object");
    const auto it = object.find(key);
    if (it == object.end()) throw JsonError("missing key " + std::string(key));
    return *it;
}

std::string requireString(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_string()) throw JsonError(std::string(key) + " is not a string");
    return v.get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonError("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw JsonError(std::string(key) + " is not a string");
    return it->get<std::string>();
}

bool requireBool(const Json& object, std::string_view key) {
    // Accepts just true and false; the numbers 0 and 1 are refused.
    return toInteger<bool>(require(object, key), key);
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonError("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return toInteger<bool>(*it, key);
}

double requireNumber(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_number()) throw JsonError(std::string(key) + " is not a number");
    // Integers pass is_number too, so 3 reads as 3.0; beyond 2^53 an integer may be rounded.
    return v.get<double>();
}

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
    if (!object.is_object()) throw JsonError("not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw JsonError(std::string(key) + " is not a number");
    return it->get<double>();
}

}  // namespace json
}  // namespace pavlune
