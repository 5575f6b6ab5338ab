/*
 * Turns JSON objects into length-prefixed frames and frame bodies back into JSON, reporting
 * oversized or malformed ones as LinkError.
 */
#include "LinkFrame.h"

#include "LinkError.h"

namespace pavlune {

std::string encodeLinkFrame(const Json& object, std::uint32_t maxBodyBytes) {
    const std::string body = json::dump(object);
    if (body.size() > maxBodyBytes)
        throw LinkError(LinkError::Kind::frameTooLarge,
                        "frame of " + std::to_string(body.size()) + " bytes exceeds the link's limit");
    // The check above compared the full size with a 32-bit limit, so this cast cannot truncate.
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    // Most significant byte first: a 258-byte body gives 00 00 01 02.
    frame.push_back(static_cast<char>((n >> 24) & 0xff));
    frame.push_back(static_cast<char>((n >> 16) & 0xff));
    frame.push_back(static_cast<char>((n >> 8) & 0xff));
    frame.push_back(static_cast<char>(n & 0xff));
    frame += body;
    return frame;
}

Json parseLinkFrameBody(std::string_view body) {
    try {
        return json::parse(body, json::TopLevel::object);
    } catch (const JsonError& e) {
        // LinkFrameDecoder::next() catches only LinkError to mark its stream failed, so JsonError
        // is converted here.
        throw LinkError(LinkError::Kind::malformedFrame, std::string("frame is not a JSON object: ") + e.what());
    }
}

}  // namespace pavlune
