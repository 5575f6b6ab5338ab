// The IPP decoder on arbitrary bytes. Besides the sanitizers' findings, for every input that
// decodes: the message survives re-encoding and decoding unchanged, bytes after the consumed
// length never change the result, and every strict prefix of the message is incomplete.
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

    for (std::size_t length = 0; length < message.size(); ++length) {
        std::optional<IPPDecodingError::Kind> failure;
        fuzzCheck(!tryDecode(message.first(length), &failure) && failure == IPPDecodingError::Kind::incomplete,
                  "every strict prefix of a message is incomplete");
    }
    return 0;
}
