/*
 * Turns the text of a request head into a RequestHead and answers questions about it. parse() cuts
 * the text into lines, takes method, path and version from the first, and stores the others as
 * fields under lower-cased names, which the queries below rely on. Content-Length is gathered
 * separately so that repeated values can be compared before one is kept.
 */
#include "RequestHead.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HTTPError.h"
#include "HTTPText.h"
#include "WholeNumber.h"

namespace pavlune {

namespace {

// The result is never empty: text without CR LF, even empty text, gives one line, so parse() may
// call front(). The views point into the caller's text.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back(text);
            return lines;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        // A space at position 0 means a repeated or leading one, which adds no empty word: "GET
        // /a HTTP/1.1" still gives three.
        if (space != 0) words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return words;
}

// The target split once at "?", empty pieces dropped, first piece taken.
std::string_view pathOf(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return target;
    if (question > 0) return target.substr(0, question);
    // Here the piece before "?" is empty and dropped, so "?a?b" gives "a?b".
    return target.substr(1);
}

bool endsInWhitespace(std::string_view name) { return !name.empty() && (name.back() == ' ' || name.back() == '\t'); }

// Adds the values of one Content-Length line (a comma-separated list) to `value`. Two lines, or
// two elements of a list, that disagree make the body's length unknowable: a front end that
// took the other one would read a different request here (request smuggling).
void mergeContentLength(std::optional<std::string>& value, std::string_view line) {
    for (;;) {
        const std::size_t comma = line.find(',');
        const std::string_view element = trimmedBlanks(line.substr(0, comma));
        // Elements are compared as text, not as numbers: "5, 5" is kept as "5", while "5, 05"
        // conflicts.
        if (!value) {
            value = std::string(element);
        } else if (*value != element) {
            throw HTTPError::malformed("conflicting content-length");
        }
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

}  // namespace

RequestHead RequestHead::parse(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    const std::vector<std::string_view> words = wordsOf(lines.front());
    if (words.size() != 3) throw HTTPError::malformed("bad request line");

    RequestHead head;
    head.method = words[0];
    head.path = pathOf(words[1]);
    head.version = words[2];
    std::optional<std::string> contentLength;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        // "Transfer-Encoding : chunked" would be read one way here and another by a proxy.
        if (endsInWhitespace(line.substr(0, colon))) throw HTTPError::malformed("whitespace before colon");
        std::string name = asciiLowercased(trimmedBlanks(line.substr(0, colon)));
        const std::string_view value = trimmedBlanks(line.substr(colon + 1));
        // Must come before the next statement, which moves name away.
        if (name == "content-length") mergeContentLength(contentLength, value);
        head.headers.insert_or_assign(std::move(name), std::string(value));
    }
    // The loop stored the last line as sent, perhaps "5, 5"; the merged "5" replaces it so that
    // contentLength() can read a number.
    if (contentLength) head.headers.insert_or_assign("content-length", std::move(*contentLength));
    return head;
}

std::optional<std::string_view> RequestHead::header(std::string_view lowerCaseName) const {
    // The map's transparent comparison finds a string_view without building a string.
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

bool RequestHead::keepAlive() const {
    const std::optional<std::string_view> connection = header("connection");
    // The version is matched exactly; parse() accepts any third word, and all but this one keep
    // the connection open by default.
    if (version == "HTTP/1.0") return connection && asciiLowercased(*connection) == "keep-alive";
    return !connection || asciiLowercased(*connection) != "close";
}

bool RequestHead::expectContinue() const {
    const std::optional<std::string_view> expect = header("expect");
    return expect && asciiLowercased(*expect) == "100-continue";
}

std::optional<std::int64_t> RequestHead::contentLength() const {
    const std::optional<std::string_view> value = header("content-length");
    // An absent header and an unreadable value both give none; header() tells them apart.
    return value ? parseWholeNumber(*value) : std::nullopt;
}

}  // namespace pavlune
