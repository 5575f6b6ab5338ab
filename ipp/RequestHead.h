#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// A parsed HTTP request head: request line and header fields.
struct RequestHead {
    std::string method;   // first word of the request line, case kept
    std::string path;     // the request target up to its first "?" (the query is dropped)
    std::string version;  // third word as sent, for example "HTTP/1.1"; not validated
    // Lower-cased names to values trimmed of blanks, case kept; a later line replaces an earlier
    // one of the same name (Content-Length excepted, see parse()).
    std::map<std::string, std::string, std::less<>> headers;

    // Parses the text of a head (everything before the blank line, without it). Lines end at
    // CR LF; the request line must hold exactly three space-separated words, else it throws
    // HTTPError malformed("bad request line"). Header lines without ":" are skipped. As RFC 9112
    // asks, a space or tab between a field name and its colon throws malformed("whitespace before
    // colon"), and Content-Length values that differ (on several lines or in one list) throw
    // malformed("conflicting content-length"); values that agree are kept as one.
    static RequestHead parse(std::string_view text);

    // The value of a header; the name must be given in lower case. The view lives as long as
    // the head.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const;

    // HTTP/1.0: only with "Connection: keep-alive"; any other version unless "Connection: close".
    bool keepAlive() const;
    // "Expect: 100-continue", in any letter case.
    bool expectContinue() const;
    // Content-Length as a decimal 64-bit number, a leading sign allowed; none when absent,
    // empty, not a number or out of range.
    std::optional<std::int64_t> contentLength() const;

    bool operator==(const RequestHead&) const = default;
};

}  // namespace pavlune
