#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/DocumentSortMode.h"
#include "documents/DocumentSummary.h"
#include "Json.h"

namespace pavlune {

// Reads the service's document list, whose shape is not fixed, and orders a list for display.
// Also holds the lenient readers the document and favourites readers share: they never throw,
// and a value of the wrong kind gives nothing.
struct DocumentListing {
    DocumentListing() = delete;

    // The list under a "documents" key (any letter case) of a top-level object, or the top-level
    // array itself; entries are bare identifiers or objects. Odd entries are skipped. Sorted by
    // numeric identifier, largest first. Throws JsonError only when `data` is not JSON with an
    // object or array at the top.
    static std::vector<DocumentSummary> parse(std::string_view data);

    // The documents whose display title or identifier contains `search` (trimmed; letter case
    // ignored; an empty search keeps all), in the order of `mode`. Stable.
    static std::vector<DocumentSummary> ordered(const std::vector<DocumentSummary>& documents, DocumentSortMode mode,
                                                std::string_view search);

    // The value under `key`: the exact key, else the first key equal to it with letter case
    // ignored, in the object's (sorted) key order. Null when `object` is not an object or has
    // no such key; the pointer lives as long as `object`.
    static const Json* value(const Json& object, std::string_view key);

    // A 64-bit whole number: a JSON number cut toward zero (true 1, false 0) or a string of
    // [+-]?[0-9]+. Numbers outside 64 bits give nothing.
    static std::optional<std::int64_t> integer(const Json* value);
    // An identifier text: a string (spaces and tabs trimmed) or a number's text, kept when it
    // reads as a whole number by the string rule of `integer`.
    static std::optional<std::string> scalarID(const Json* value);
    // A string as it is, or a number's text.
    static std::optional<std::string> scalarString(const Json* value);
    // An object, or a string holding JSON text with an object at the top (read with the given
    // depth limit; a failure gives nothing).
    static std::optional<Json> jsonObject(const Json* value, std::size_t maxDepth = json::defaultMaxDepth);

    // The string rule of `integer`: an optional sign and one or more ASCII digits, nothing else,
    // within 64 bits.
    static std::optional<std::int64_t> wholeNumber(std::string_view text);
    // A number's text: integers and whole doubles within 64 bits in decimal ("5" for 5.0),
    // other doubles in their shortest round-trip form; true "1", false "0".
    static std::string numberText(const Json& number);
};

}  // namespace pavlune
