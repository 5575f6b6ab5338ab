#include "LinkFrameDecoder.h"


namespace pavlune {

std::uint32_t LinkFrameDecoder::lengthAt(std::size_t index) const noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])); };
    return (byte(index) << 24) | (byte(index + 1) << 16) | (byte(index + 2) << 8) | byte(index + 3);
}

void LinkFrameDecoder::fail(LinkError::Kind kind, const std::string& text) {
    failed_ = true;
    descriptors_.clear();
    throw LinkError(kind, text);
}

void LinkFrameDecoder::append(std::string_view bytes, std::vector<UniqueFd> descriptors) {
    if (failed_) fail(LinkError::Kind::malformedFrame, "link stream already failed");

    // Drop what was returned once it is at least half the buffer, so that many small frames do
    // not cost a move of the whole buffer each.
    if (readPos_ > 0 && readPos_ * 2 >= buffer_.size()) {
        buffer_.erase(0, readPos_);
        base_ += readPos_;
        readPos_ = 0;
    }

    const std::uint64_t first = base_ + buffer_.size();
    buffer_.append(bytes);
    const std::uint64_t end = base_ + buffer_.size();

    // Walk the frame starts that these bytes reveal; every start below `end` is known once the
    // headers before it are complete.
    std::optional<std::uint64_t> lastStart;
    while (nextStart_ < end) {
        if (nextStart_ >= first) lastStart = nextStart_;
        if (nextStart_ + 4 > end) break;
        const std::uint32_t length = lengthAt(static_cast<std::size_t>(nextStart_ - base_));
        if (length > maxFrameBytes_)
            fail(LinkError::Kind::frameTooLarge,
                 "frame of " + std::to_string(length) + " bytes exceeds the link's limit");
        nextStart_ += 4 + static_cast<std::uint64_t>(length);
    }

    if (!descriptors.empty() && lastStart) {
        auto& slot = descriptors_[*lastStart];
        for (auto& fd : descriptors) slot.push_back(std::move(fd));
    }
    // Descriptors without a frame to belong to are closed as `descriptors` goes out of scope.
}

std::optional<std::pair<std::string_view, std::vector<UniqueFd>>> LinkFrameDecoder::take() {
    if (failed_) fail(LinkError::Kind::malformedFrame, "link stream already failed");
    const std::size_t available = buffer_.size() - readPos_;
    if (available < 4) return std::nullopt;
    const std::uint32_t length = lengthAt(readPos_);
    if (available - 4 < length) return std::nullopt;

    const std::uint64_t start = base_ + readPos_;
    const std::string_view body(buffer_.data() + readPos_ + 4, length);
    readPos_ += 4 + static_cast<std::size_t>(length);

    std::vector<UniqueFd> descriptors;
    if (auto node = descriptors_.extract(start)) descriptors = std::move(node.mapped());
    // The view stays valid until the next append().
    return std::make_pair(body, std::move(descriptors));
}

std::optional<LinkFrame> LinkFrameDecoder::next() {
    auto taken = take();
    if (!taken) return std::nullopt;
    LinkFrame frame;
    frame.descriptors = std::move(taken->second);
    try {
        frame.object = parseLinkFrameBody(taken->first);
    } catch (const LinkError& e) {
        fail(e.kind(), e.what());
    }
    return frame;
}

std::optional<std::string> LinkFrameDecoder::nextBody() {
    auto taken = take();
    if (!taken) return std::nullopt;
    return std::string(taken->first);
}

}  // namespace pavlune
