#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"
#include "LinkProtocol.h"
#include "UniqueFd.h"

namespace pavlune {

// One received frame: its JSON object and the descriptors that arrived with it.
struct LinkFrame {
    Json object;
    std::vector<UniqueFd> descriptors;
};

// One frame on its way out: the 4-byte big-endian length and the body, and the descriptor (if
// any) that travels in the same sendmsg as the frame's first byte.
struct OutgoingLinkFrame {
    std::string bytes;
    UniqueFd descriptor;
    bool isReply = false;     // answers a request (as opposed to an event)
    std::uint64_t replyTo = 0;  // the id of the request a reply answers
};

// The wire form of one JSON object. Throws LinkError (frameTooLarge) when the body exceeds
// `maxBodyBytes` and JsonError when the object cannot be written as UTF-8 JSON.
std::string encodeLinkFrame(const Json& object, std::uint32_t maxBodyBytes = LinkProtocol::maxFrameBytes);

// The JSON object of one frame body. Throws LinkError (malformedFrame) for a body that is not
// one JSON object.
Json parseLinkFrameBody(std::string_view body);

}  // namespace pavlune
