// Request heads and bodies (Content-Length and chunked), pipelined on one connection, read from
// arbitrary bytes. The stream is read three times, cut into one piece, into single bytes and into
// pieces chosen from the input; all three readings must agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "HTTPRequestReader.h"
#include "HTTPTranscript.h"
#include "PieceSizes.h"

using namespace pavlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string whole = readRequests(PieceFeeder::whole(input));
    // Past the head limit, where a head is refused depends on how much one receive brought.
    if (size > HTTPRequestReader::maxHeadBytes) return 0;
    fuzzCheck(readRequests(PieceFeeder::inPiecesOf(input, 1)) == whole, "byte by byte reads the same");
    fuzzCheck(readRequests(PieceFeeder(input, pieceSizesFrom({data, size}))) == whole, "any cut reads the same");
    return 0;
}
