// The IPP decoder on arbitrary bytes. Besides the sanitizers' findings, for every input that
// decodes: the message survives re-encoding and decoding unchanged, bytes after the consumed
// length never change the result, and a strict prefix of the message is incomplete. Prefixes are
// checked at a few cut points (the edges, the header, thirds, and places drawn from the input),
// not at every length: that would make each input cost time quadratic in its size and leave a
// bounded run few inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "IPPDecoder.h"
#include "IPPEncoder.h"

using namespace pavlune;

namespace {

std::optional<IPPDecoder::Result> tryDecode(std::span<const std::uint8_t> bytes,
                                            std::optional<IPPDecodingError::Kind>* failure = nullptr) {
    try {
        return IPPDecoder::decode(bytes);
    } catch (const IPPDecodingError& error) {
        if (failure) *failure = error.kind();
        return std::nullopt;
    }
}

// Lengths of strict prefixes worth checking, each shorter than the message.
std::vector<std::size_t> cutPoints(std::span<const std::uint8_t> message) {
    const std::size_t size = message.size();
    std::vector<std::size_t> cuts = {0, 1, 8, 9, size / 3, size / 2, 2 * size / 3, size - 2, size - 1};
    // A few more from a small generator seeded with a hash of the message, so that each input is
    // cut at its own, reproducible places.
    std::uint64_t state = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : message) state = (state ^ byte) * 0x100000001b3ULL;
    for (int i = 0; i < 6; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        cuts.push_back(static_cast<std::size_t>(state % size));
    }
    std::erase_if(cuts, [&](std::size_t cut) { return cut >= size; });
    std::ranges::sort(cuts);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

bool hasEndOfAttributesGroup(const IPPMessage& message) {
    for (const IPPAttributeGroup& group : message.groups) {
        if (group.tag == IPPGroupTag::endOfAttributes) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<IPPDecoder::Result> decoded = tryDecode(bytes);
    if (!decoded) return 0;

    fuzzCheck(decoded->consumed >= 9 && decoded->consumed <= size, "consumed within the input");
    fuzzCheck(!hasEndOfAttributesGroup(decoded->message), "no end-of-attributes group");
    const std::span<const std::uint8_t> message = bytes.first(decoded->consumed);

    const std::vector<std::uint8_t> encoded = IPPEncoder::encode(decoded->message);
    const std::optional<IPPDecoder::Result> again = tryDecode(encoded);
    fuzzCheck(again.has_value(), "the re-encoded message decodes");
    fuzzCheck(again->consumed == encoded.size(), "the re-encoded message is consumed whole");
    fuzzCheck(again->message == decoded->message, "re-encoding and decoding keeps the message");

    const std::optional<IPPDecoder::Result> alone = tryDecode(message);
    fuzzCheck(alone && alone->consumed == decoded->consumed && alone->message == decoded->message,
              "bytes after the consumed length change nothing");
    std::vector<std::uint8_t> otherTail(message.begin(), message.end());
    otherTail.insert(otherTail.end(), {0x03, 0x01, 0x4A, 0x00});
    const std::optional<IPPDecoder::Result> withTail = tryDecode(otherTail);
    fuzzCheck(withTail && withTail->consumed == decoded->consumed && withTail->message == decoded->message,
              "bytes after the consumed length change nothing");

    for (const std::size_t length : cutPoints(message)) {
        std::optional<IPPDecodingError::Kind> failure;
        fuzzCheck(!tryDecode(message.first(length), &failure) && failure == IPPDecodingError::Kind::incomplete,
                  "a strict prefix of a message is incomplete");
    }
    return 0;
}
