#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LinkError.h"
#include "LinkFrame.h"
#include "LinkProtocol.h"
#include "UniqueFd.h"

namespace pavlune {

// Cuts the byte stream of one connection into frames, in whatever pieces the bytes arrive.
//
// Descriptors passed with SCM_RIGHTS ride on the first bytes of the sendmsg that carried them,
// and the kernel ends a read right after such bytes. So the descriptors of one read belong to
// the last frame that starts within that read; when no frame starts there they are closed.
class LinkFrameDecoder {
public:
    // Frames whose body is longer than `maxFrameBytes` are refused as soon as their length is seen.
    explicit LinkFrameDecoder(std::uint32_t maxFrameBytes = LinkProtocol::maxFrameBytes) noexcept
        : maxFrameBytes_(maxFrameBytes) {}

    // Adds the bytes of one read and the descriptors that came with them. Throws LinkError
    // (frameTooLarge) as soon as a length over the limit is seen.
    void append(std::string_view bytes, std::vector<UniqueFd> descriptors = {});

    // The next complete frame, or nothing until more bytes arrive. Throws LinkError
    // (malformedFrame) for a body that is not one JSON object. After a throw the decoder stays
    // failed: the connection is to be closed.
    std::optional<LinkFrame> next();
    // The body of the next complete frame, not yet parsed (parseLinkFrameBody), or nothing until
    // more bytes arrive. Descriptors that came with the frame are closed.
    std::optional<std::string> nextBody();

    // Bytes received but not yet returned as frames (a frame cut short when the peer left).
    bool hasPartialFrame() const noexcept { return readPos_ < buffer_.size(); }

private:
    std::uint32_t lengthAt(std::size_t index) const noexcept;
    [[noreturn]] void fail(LinkError::Kind kind, const std::string& text);
    // Takes the next complete frame's body and descriptors out of the buffer.
    std::optional<std::pair<std::string_view, std::vector<UniqueFd>>> take();

    const std::uint32_t maxFrameBytes_;
    std::string buffer_;
    std::size_t readPos_ = 0;      // index in buffer_ of the next frame to return
    std::uint64_t base_ = 0;       // stream offset of buffer_[0]
    std::uint64_t nextStart_ = 0;  // stream offset of the first frame start not yet passed by the scan
    std::map<std::uint64_t, std::vector<UniqueFd>> descriptors_;  // by frame start
    bool failed_ = false;
};

}  // namespace pavlune
