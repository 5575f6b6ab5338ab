#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pavlune {

// Piece sizes drawn from the input itself (a small generator seeded with a hash of the bytes),
// so that each input is also read cut at its own, reproducible places: mostly small pieces that
// split heads, lines and chunk sizes, now and then a large one.
inline std::function<std::size_t()> pieceSizesFrom(std::span<const std::uint8_t> input) {
    std::uint64_t state = 0xcbf29ce484222325ULL;
    for (std::uint8_t byte : input) state = (state ^ byte) * 0x100000001b3ULL;
    return [state]() mutable {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::size_t draw = state % 64;
        return draw < 56 ? draw % 8 + 1 : draw * 37;
    };
}

}  // namespace pavlune
