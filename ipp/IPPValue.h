#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "IPPValueTag.h"

namespace pavlune {

struct IPPAttribute;

// One attribute value as it travels on the wire: a tagged union whose case says how its value
// bytes are laid out (RFC 8010 section 3.9). A plain value: copied freely and compared by case
// and payload. Build one with the factories; read it with the accessors, kind() or as<Case>().
//
// IPPValue and IPPAttribute are mutually recursive (a collection holds member attributes), so
// including either header gives both.
class IPPValue {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The `units` of a resolution in dots per inch.
    static constexpr std::uint8_t resolutionUnitsDPI = 3;

    struct Integer {
        std::int32_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    struct Boolean {
        bool value = false;
        bool operator==(const Boolean&) const = default;
    };
    struct EnumValue {
        std::int32_t value = 0;
        bool operator==(const EnumValue&) const = default;
    };
    struct OctetString {
        Bytes bytes;
        bool operator==(const OctetString&) const = default;
    };
    struct DateTime {
        Bytes bytes;  // kept as given; no length is imposed
        bool operator==(const DateTime&) const = default;
    };
    struct Resolution {
        std::int32_t cross = 0;
        std::int32_t feed = 0;
        std::uint8_t units = resolutionUnitsDPI;
        bool operator==(const Resolution&) const = default;
    };
    struct Range {
        std::int32_t lower = 0;
        std::int32_t upper = 0;
        bool operator==(const Range&) const = default;
    };
    struct TextWithLanguage {
        std::string language;
        std::string text;
        bool operator==(const TextWithLanguage&) const = default;
    };
    struct NameWithLanguage {
        std::string language;
        std::string name;
        bool operator==(const NameWithLanguage&) const = default;
    };
    // Any character-string value; the tag says which (keyword, uri, textWithoutLanguage, ...).
    struct String {
        IPPValueTag tag = IPPValueTag::textWithoutLanguage;
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Collection {
        std::vector<IPPAttribute> members;  // in wire order
        bool operator==(const Collection&) const;
    };
    // unsupported, unknown or noValue: a tag without value bytes.
    struct OutOfBand {
        IPPValueTag tag = IPPValueTag::noValue;
        bool operator==(const OutOfBand&) const = default;
    };
    // A tag byte that IPPValueTag does not list, with its value bytes as received.
    struct UnknownTag {
        std::uint8_t tag = 0;
        Bytes bytes;
        bool operator==(const UnknownTag&) const = default;
    };

    // The cases, in the order of Kind.
    using Payload = std::variant<Integer, Boolean, EnumValue, OctetString, DateTime, Resolution, Range,
                                 TextWithLanguage, NameWithLanguage, String, Collection, OutOfBand, UnknownTag>;
    enum class Kind {
        integer,
        boolean,
        enumValue,
        octetString,
        dateTime,
        resolution,
        range,
        textWithLanguage,
        nameWithLanguage,
        string,
        collection,
        outOfBand,
        unknownTag,
    };

    static IPPValue integer(std::int32_t value);
    static IPPValue boolean(std::same_as<bool> auto value) { return IPPValue(Boolean{value}); }
    static IPPValue enumValue(std::int32_t value);
    static IPPValue octetString(Bytes bytes);
    static IPPValue dateTime(Bytes bytes);
    static IPPValue resolution(std::int32_t cross, std::int32_t feed, std::uint8_t units);
    static IPPValue range(std::int32_t lower, std::int32_t upper);
    static IPPValue textWithLanguage(std::string language, std::string text);
    static IPPValue nameWithLanguage(std::string language, std::string name);
    static IPPValue string(IPPValueTag tag, std::string text);
    static IPPValue collection(std::vector<IPPAttribute> members);
    static IPPValue outOfBand(IPPValueTag tag);
    static IPPValue unknownTag(std::uint8_t tag, Bytes bytes);

    explicit IPPValue(Payload payload);
    IPPValue(const IPPValue&);
    IPPValue(IPPValue&&) noexcept;
    IPPValue& operator=(const IPPValue&);
    IPPValue& operator=(IPPValue&&) noexcept;
    ~IPPValue();

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    // The payload when the value is of that case, else null.
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&payload_);
    }

    // The text of textWithLanguage, the name of nameWithLanguage, the text of any string value.
    std::optional<std::string> stringValue() const;
    // The number of integer and enumValue.
    std::optional<std::int32_t> intValue() const noexcept;
    std::optional<bool> boolValue() const noexcept;

    bool operator==(const IPPValue& other) const;

private:
    Payload payload_;
};

}  // namespace pavlune

#include "IPPAttribute.h"
