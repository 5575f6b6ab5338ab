#include "IPPDecoder.h"

#include <optional>
#include <string>
#include <utility>

#include "Utf8Repair.h"

namespace pavlune::IPPDecoder {

namespace {

// A read position over bytes that are not copied; running out is always `incomplete`.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool atEnd() const noexcept { return position_ >= bytes_.size(); }
    std::size_t position() const noexcept { return position_; }

    std::uint8_t byte() {
        if (atEnd()) throw IPPDecodingError::incomplete();
        return bytes_[position_++];
    }
    std::uint16_t number16() {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    // A 2-byte length, then that many bytes.
    std::span<const std::uint8_t> run() {
        const std::size_t length = number16();
        if (bytes_.size() - position_ < length) throw IPPDecodingError::incomplete();
        const std::span<const std::uint8_t> run = bytes_.subspan(position_, length);
        position_ += length;
        return run;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

std::int32_t number32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const std::uint32_t bits = std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
                               std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
    return static_cast<std::int32_t>(bits);
}

IPPValue::Bytes copy(std::span<const std::uint8_t> bytes) { return IPPValue::Bytes(bytes.begin(), bytes.end()); }

void requireLength(std::span<const std::uint8_t> bytes, std::size_t length, const char* reason) {
    if (bytes.size() != length) throw IPPDecodingError::malformed(reason);
}

IPPValue buildValue(std::uint8_t tag, std::span<const std::uint8_t> bytes) {
    switch (tag) {
    case 0x10:
    case 0x12:
    case 0x13:
        return IPPValue::outOfBand(static_cast<IPPValueTag>(tag));
    case 0x21:
        requireLength(bytes, 4, "integer length");
        return IPPValue::integer(number32(bytes, 0));
    case 0x22:
        requireLength(bytes, 1, "boolean length");
        return IPPValue::boolean(bytes[0] != 0);
    case 0x23:
        requireLength(bytes, 4, "integer length");
        return IPPValue::enumValue(number32(bytes, 0));
    case 0x30:
        return IPPValue::octetString(copy(bytes));
    case 0x31:
        return IPPValue::dateTime(copy(bytes));
    case 0x32:
        requireLength(bytes, 9, "resolution length");
        return IPPValue::resolution(number32(bytes, 0), number32(bytes, 4), bytes[8]);
    case 0x33:
        requireLength(bytes, 8, "range length");
        return IPPValue::range(number32(bytes, 0), number32(bytes, 4));
    case 0x35:
    case 0x36: {
        // Bytes after the text are ignored.
        Reader inner(bytes);
        std::string language = repairedUTF8(inner.run());
        std::string text = repairedUTF8(inner.run());
        return tag == 0x35 ? IPPValue::textWithLanguage(std::move(language), std::move(text))
                           : IPPValue::nameWithLanguage(std::move(language), std::move(text));
    }
    case 0x37:
    case 0x4A:
        throw IPPDecodingError::malformed("unexpected collection tag");
    case 0x41:
    case 0x42:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
        return IPPValue::string(static_cast<IPPValueTag>(tag), repairedUTF8(bytes));
    default:
        return IPPValue::unknownTag(tag, copy(bytes));
    }
}

class MessageDecoder {
public:
    explicit MessageDecoder(std::span<const std::uint8_t> bytes) : reader_(bytes) {}

    Result decode() {
        Result result;
        IPPMessage& message = result.message;
        message.versionMajor = reader_.byte();
        message.versionMinor = reader_.byte();
        message.code = reader_.number16();
        const std::uint32_t high = reader_.number16();
        const std::uint32_t low = reader_.number16();
        message.requestID = static_cast<std::int32_t>(high << 16 | low);
        if (reader_.atEnd()) throw IPPDecodingError::incomplete();

        std::optional<IPPAttributeGroup> current;
        while (!reader_.atEnd()) {
            const std::uint8_t tag = reader_.byte();
            if (tag == rawValue(IPPGroupTag::endOfAttributes)) {
                if (current) message.groups.push_back(std::move(*current));
                result.consumed = reader_.position();
                return result;
            }
            if (tag <= 0x0F) {
                if (current) message.groups.push_back(std::move(*current));
                const std::optional<IPPGroupTag> groupTag = ippGroupTagFromRaw(tag);
                if (!groupTag) throw IPPDecodingError::malformed("unknown group tag " + std::to_string(tag));
                current = IPPAttributeGroup{*groupTag, {}};
                continue;
            }
            if (!current) throw IPPDecodingError::malformed("attribute outside of a group");
            std::string name = repairedUTF8(reader_.run());
            const std::span<const std::uint8_t> valueBytes = reader_.run();
            countEntry();
            IPPValue value = tag == rawValue(IPPValueTag::begCollection) ? readCollection(1) : buildValue(tag, valueBytes);
            if (!name.empty()) {
                current->attributes.emplace_back(std::move(name), std::move(value));
            } else if (current->attributes.empty()) {
                throw IPPDecodingError::malformed("additional value without attribute");
            } else {
                current->attributes.back().values.push_back(std::move(value));
            }
        }
        throw IPPDecodingError::incomplete();
    }

private:
    void countEntry() {
        if (++entries_ > maxValueCount) throw IPPDecodingError::malformed("too many values");
    }

    // The members after a begCollection entry, up to and including its endCollection. Inside a
    // collection there are no delimiter tags: every tag but 0x34, 0x37 and 0x4A is a value tag.
    IPPValue readCollection(std::size_t depth) {
        if (depth > maxCollectionDepth) throw IPPDecodingError::malformed("collection nesting too deep");
        std::vector<IPPAttribute> members;
        for (;;) {
            const std::uint8_t tag = reader_.byte();
            reader_.run();  // the name of an entry inside a collection is not used
            if (tag == rawValue(IPPValueTag::memberAttrName)) {
                std::string memberName = repairedUTF8(reader_.run());
                countEntry();
                members.emplace_back(std::move(memberName), std::vector<IPPValue>{});
            } else if (tag == rawValue(IPPValueTag::endCollection)) {
                reader_.run();
                countEntry();
                return IPPValue::collection(std::move(members));
            } else {
                if (members.empty()) throw IPPDecodingError::malformed("collection value without member name");
                const std::span<const std::uint8_t> valueBytes = reader_.run();
                countEntry();
                IPPValue value = tag == rawValue(IPPValueTag::begCollection) ? readCollection(depth + 1)
                                                                            : buildValue(tag, valueBytes);
                members.back().values.push_back(std::move(value));
            }
        }
    }

    Reader reader_;
    std::size_t entries_ = 0;
};

}  // namespace

Result decode(std::span<const std::uint8_t> bytes) { return MessageDecoder(bytes).decode(); }

}  // namespace pavlune::IPPDecoder
