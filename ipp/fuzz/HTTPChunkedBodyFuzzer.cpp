// A chunked request body read from arbitrary bytes: chunk-size lines, extensions, chunk data,
// the line after it and trailers. The stream is read cut into one piece, into single bytes and
// into pieces chosen from the input; the readings must agree, down to how many bytes the body took.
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
    const std::string whole = readChunkedBody(PieceFeeder::whole(input));
    // Past the line limit, where a line is refused depends on how much one receive brought.
    if (size > HTTPRequestReader::maxLineBytes) return 0;
    fuzzCheck(readChunkedBody(PieceFeeder::inPiecesOf(input, 1)) == whole, "byte by byte reads the same");
    fuzzCheck(readChunkedBody(PieceFeeder(input, pieceSizesFrom({data, size}))) == whole, "any cut reads the same");
    return 0;
}
