#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "HTTPRequestReader.h"

namespace pavlune {

// Drives an HTTPRequestReader from bytes in memory, delivering them in pieces the way a
// connection would: each time a reading step asks for more, the next piece is fed (or, once all
// bytes are out, the end of input). Tests and fuzzers use it to read the same stream cut in
// different ways.
class PieceFeeder {
public:
    // pieceSize() is asked for the size of every piece; it is clamped to 1 .. bytes left.
    PieceFeeder(std::string input, std::function<std::size_t()> pieceSize)
        : input_(std::move(input)), pieceSize_(std::move(pieceSize)) {}

    static PieceFeeder inPiecesOf(std::string input, std::size_t size) {
        return PieceFeeder(std::move(input), [size] { return size; });
    }
    static PieceFeeder whole(std::string input) {
        return PieceFeeder(std::move(input), [] { return std::string::npos; });
    }

    // Repeats step() (a reader or body-reader step) until it gives something other than
    // needsMore(), feeding one piece before each repetition.
    template <class Step>
    auto pull(HTTPRequestReader& reader, Step&& step) -> decltype(step()) {
        for (;;) {
            auto result = step();
            if (!result.needsMore()) return result;
            feed(reader);
        }
    }

    void feed(HTTPRequestReader& reader) {
        if (offset_ == input_.size()) {
            // A step that still asks for more after the end of input would hang a connection.
            if (reader.inputFinished()) throw std::logic_error("reading step asked for more after the end of input");
            reader.finishInput();
            return;
        }
        const std::size_t left = input_.size() - offset_;
        const std::size_t size = std::clamp<std::size_t>(pieceSize_(), 1, left);
        reader.append(std::string_view(input_).substr(offset_, size));
        offset_ += size;
    }

    std::size_t fed() const noexcept { return offset_; }

private:
    std::string input_;
    std::function<std::size_t()> pieceSize_;
    std::size_t offset_ = 0;
};

}  // namespace pavlune
