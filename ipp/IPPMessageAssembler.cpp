#include "IPPMessageAssembler.h"

#include <algorithm>

#include "HTTPError.h"
#include "IPPGroupTag.h"
#include "IPPValueTag.h"

namespace pavlune {

namespace {

constexpr std::size_t headerSize = 8;  // version, operation or status, request id
constexpr std::uint8_t highestDelimiterTag = 0x0F;

std::size_t number16(const std::vector<std::uint8_t>& bytes, std::size_t at) noexcept {
    return static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
}

}  // namespace

IPPMessageAssembler::~IPPMessageAssembler() { release(); }

bool IPPMessageAssembler::append(std::span<const std::uint8_t> piece) {
    if (ready_) return true;
    add(piece);
    ready_ = walk();
    if (!ready_ && bytes_.size() > maxBytes) throw HTTPError::malformed("IPP attributes too large");
    return ready_;
}

std::optional<IPPDecoder::Result> IPPMessageAssembler::decode() const {
    try {
        return IPPDecoder::decode(bytes_);
    } catch (const IPPDecodingError& error) {
        if (error.kind() == IPPDecodingError::Kind::incomplete) return std::nullopt;
        throw;
    }
}

std::span<const std::uint8_t> IPPMessageAssembler::leftover(std::size_t consumed) const noexcept {
    return std::span(bytes_).subspan(std::min(consumed, bytes_.size()));
}

void IPPMessageAssembler::release() noexcept {
    std::vector<std::uint8_t>().swap(bytes_);
    if (share_) share_->hold(RequestBufferBudget::Use::ippPart, 0);
}

void IPPMessageAssembler::add(std::span<const std::uint8_t> piece) {
    const std::size_t needed = bytes_.size() + piece.size();
    if (needed > bytes_.capacity()) {
        // Grow by doubling up to the limit, else exactly; the charge is the memory taken.
        std::size_t capacity = std::max(needed, std::min(bytes_.capacity() * 2, maxBytes));
        if (share_ && !share_->hold(RequestBufferBudget::Use::ippPart, capacity)) {
            capacity = needed;
            if (!share_->hold(RequestBufferBudget::Use::ippPart, capacity)) throw RequestBufferBudget::Exhausted();
        }
        bytes_.reserve(capacity);
        if (share_) share_->hold(RequestBufferBudget::Use::ippPart, bytes_.capacity());
    }
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
}

// Reads entries as the decoder does (every tag outside a collection up to 0x0F is a delimiter,
// every other tag and every tag inside a collection is followed by a name and a value, each
// with a 2-byte length), without building anything. True at the end-of-attributes tag and where
// the decoder will refuse the bytes read so far.
bool IPPMessageAssembler::walk() noexcept {
    const std::size_t size = bytes_.size();
    if (walked_ == 0) {
        if (size <= headerSize) return false;
        walked_ = headerSize;
    }
    while (walked_ < size) {
        const std::uint8_t tag = bytes_[walked_];
        if (depth_ == 0 && tag <= highestDelimiterTag) {
            if (tag == rawValue(IPPGroupTag::endOfAttributes)) return true;
            if (!ippGroupTagFromRaw(tag)) return true;
            inGroup_ = true;
            ++walked_;
            continue;
        }
        if (depth_ == 0 && !inGroup_) return true;
        std::size_t at = walked_ + 1;
        if (size - at < 2) return false;
        at += 2 + number16(bytes_, at);  // the name
        if (at > size || size - at < 2) return false;
        at += 2 + number16(bytes_, at);  // the value
        if (at > size) return false;
        walked_ = at;
        if (++entries_ > IPPDecoder::maxValueCount) return true;
        if (tag == rawValue(IPPValueTag::begCollection)) {
            if (++depth_ > IPPDecoder::maxCollectionDepth) return true;
        } else if (depth_ > 0 && tag == rawValue(IPPValueTag::endCollection)) {
            --depth_;
        } else if (depth_ == 0 &&
                   (tag == rawValue(IPPValueTag::endCollection) || tag == rawValue(IPPValueTag::memberAttrName))) {
            return true;
        }
    }
    return false;
}

}  // namespace pavlune
