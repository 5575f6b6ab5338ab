#include "BodyReader.h"

#include <limits>
#include <optional>
#include <string_view>

#include "HTTPError.h"
#include "HTTPText.h"

namespace pavlune {

namespace {

using Piece = HTTPReadResult<std::span<const std::uint8_t>>;

// The size of a chunk-size line: the text before the first ";" (extensions are ignored), or the
// text after it when the line starts with ";"; trimmed; one or more hex digits within int64.
std::int64_t chunkSize(std::string_view line) {
    const std::size_t semicolon = line.find(';');
    std::string_view text = line;
    if (semicolon == 0) {
        text = line.substr(1);
    } else if (semicolon != std::string_view::npos) {
        text = line.substr(0, semicolon);
    }
    text = trimmedBlanks(text);
    if (text.empty()) throw HTTPError::malformed("bad chunk size");
    std::int64_t size = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            throw HTTPError::malformed("bad chunk size");
        }
        if (size > (std::numeric_limits<std::int64_t>::max() - digit) / 16) {
            throw HTTPError::malformed("bad chunk size");
        }
        size = size * 16 + digit;
    }
    return size;
}

std::size_t pieceLimit(std::int64_t remaining) {
    constexpr auto max = std::numeric_limits<std::size_t>::max();
    return static_cast<std::uint64_t>(remaining) > max ? max : static_cast<std::size_t>(remaining);
}

}  // namespace

BodyReader::BodyReader(const RequestHead& head) {
    const std::optional<std::string_view> transferEncoding = head.header("transfer-encoding");
    if (transferEncoding && asciiLowercased(*transferEncoding).find("chunked") != std::string::npos) {
        mode_ = Mode::chunked;
        phase_ = Phase::chunkSize;
        return;
    }
    const std::optional<std::int64_t> length = head.contentLength();
    if (length && *length >= 1) {
        mode_ = Mode::length;
        phase_ = Phase::length;
        remaining_ = *length;
    }
}

HTTPReadResult<std::span<const std::uint8_t>> BodyReader::next(HTTPRequestReader& input) {
    for (;;) {
        switch (phase_) {
        case Phase::finished:
            return Piece::end();

        case Phase::length: {
            if (remaining_ == 0) {
                phase_ = Phase::finished;
                continue;
            }
            Piece piece = input.take(pieceLimit(remaining_));
            if (piece.hasValue()) remaining_ -= static_cast<std::int64_t>(piece->size());
            return piece;
        }

        case Phase::chunkSize: {
            HTTPReadResult<std::string> line = input.readLine();
            if (line.needsMore()) return Piece::needMore();
            remaining_ = chunkSize(*line);
            phase_ = remaining_ > 0 ? Phase::chunkData : Phase::trailer;
            continue;
        }

        case Phase::chunkData: {
            Piece piece = input.take(pieceLimit(remaining_));
            if (piece.hasValue()) {
                remaining_ -= static_cast<std::int64_t>(piece->size());
                if (remaining_ == 0) phase_ = Phase::chunkDataEnd;
            }
            return piece;
        }

        case Phase::chunkDataEnd: {
            // Expected to be empty, but any line is accepted and dropped.
            if (input.readLine().needsMore()) return Piece::needMore();
            phase_ = Phase::chunkSize;
            continue;
        }

        case Phase::trailer: {
            HTTPReadResult<std::string> line = input.readLine();
            if (line.needsMore()) return Piece::needMore();
            if (line->empty()) phase_ = Phase::finished;
            continue;
        }
        }
    }
}

}  // namespace pavlune
