#pragma once

#include <cstdint>
#include <span>

#include "HTTPReadResult.h"
#include "HTTPRequestReader.h"
#include "RequestHead.h"

namespace pavlune {

// Reads one request body from an HTTPRequestReader as a sequence of pieces, whether it was sent
// with a Content-Length or in chunked transfer coding; chunk boundaries are not visible to the
// caller. The body is never held whole: each piece is at most what was buffered (one receive),
// so a document of any size can be streamed to a file piece by piece.
//
// Call next() until it ends (isEnd); to drain a body is to do exactly this and drop the pieces.
// After the end it keeps ending. A needsMore() result asks the driver to feed the reader and call
// again, as for the reader's own steps. Chunk extensions and trailer fields are ignored.
class BodyReader {
public:
    enum class Mode {
        none,     // no body
        length,   // Content-Length of at least 1
        chunked,  // Transfer-Encoding containing "chunked"; wins over any Content-Length
    };

    // Chooses the mode from the head: chunked when "transfer-encoding" contains "chunked" in any
    // letter case, else length when contentLength() is at least 1, else none.
    explicit BodyReader(const RequestHead& head);

    Mode mode() const noexcept { return mode_; }
    // Bytes still to come: of the body in length mode, of the current chunk in chunked mode.
    std::int64_t remaining() const noexcept { return remaining_; }
    bool finished() const noexcept { return phase_ == Phase::finished; }

    // The next piece of body bytes, a view into the reader's buffer that stays valid until the
    // reader is fed again. Throws HTTPError malformed "bad chunk size" for a chunk-size line that
    // is not hexadecimal, the reader's "line too long", and connectionClosed when the peer ends
    // the connection before the body does.
    HTTPReadResult<std::span<const std::uint8_t>> next(HTTPRequestReader& input);

private:
    enum class Phase {
        length,        // remaining_ bytes of a Content-Length body
        chunkSize,     // a chunk-size line is due
        chunkData,     // remaining_ bytes of the current chunk
        chunkDataEnd,  // the line after a chunk's data is due (read unchecked)
        trailer,       // trailer lines up to the empty line
        finished,
    };

    Mode mode_ = Mode::none;
    Phase phase_ = Phase::finished;
    std::int64_t remaining_ = 0;
};

}  // namespace pavlune
