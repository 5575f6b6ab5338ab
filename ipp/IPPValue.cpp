#include "IPPValue.h"

#include <utility>

namespace pavlune {

bool IPPValue::Collection::operator==(const Collection& other) const { return members == other.members; }

IPPValue IPPValue::integer(std::int32_t value) { return IPPValue(Integer{value}); }
IPPValue IPPValue::enumValue(std::int32_t value) { return IPPValue(EnumValue{value}); }
IPPValue IPPValue::octetString(Bytes bytes) { return IPPValue(OctetString{std::move(bytes)}); }
IPPValue IPPValue::dateTime(Bytes bytes) { return IPPValue(DateTime{std::move(bytes)}); }

IPPValue IPPValue::resolution(std::int32_t cross, std::int32_t feed, std::uint8_t units) {
    return IPPValue(Resolution{cross, feed, units});
}

IPPValue IPPValue::range(std::int32_t lower, std::int32_t upper) { return IPPValue(Range{lower, upper}); }

IPPValue IPPValue::textWithLanguage(std::string language, std::string text) {
    return IPPValue(TextWithLanguage{std::move(language), std::move(text)});
}

IPPValue IPPValue::nameWithLanguage(std::string language, std::string name) {
    return IPPValue(NameWithLanguage{std::move(language), std::move(name)});
}

IPPValue IPPValue::string(IPPValueTag tag, std::string text) { return IPPValue(String{tag, std::move(text)}); }

IPPValue IPPValue::collection(std::vector<IPPAttribute> members) {
    return IPPValue(Collection{std::move(members)});
}

IPPValue IPPValue::outOfBand(IPPValueTag tag) { return IPPValue(OutOfBand{tag}); }

IPPValue IPPValue::unknownTag(std::uint8_t tag, Bytes bytes) { return IPPValue(UnknownTag{tag, std::move(bytes)}); }

IPPValue::IPPValue(Payload payload) : payload_(std::move(payload)) {}
IPPValue::IPPValue(const IPPValue&) = default;
IPPValue::IPPValue(IPPValue&&) noexcept = default;
IPPValue& IPPValue::operator=(const IPPValue&) = default;
IPPValue& IPPValue::operator=(IPPValue&&) noexcept = default;
IPPValue::~IPPValue() = default;

std::optional<std::string> IPPValue::stringValue() const {
    if (const auto* text = as<TextWithLanguage>()) return text->text;
    if (const auto* name = as<NameWithLanguage>()) return name->name;
    if (const auto* string = as<String>()) return string->text;
    return std::nullopt;
}

std::optional<std::int32_t> IPPValue::intValue() const noexcept {
    if (const auto* integer = as<Integer>()) return integer->value;
    if (const auto* enumeration = as<EnumValue>()) return enumeration->value;
    return std::nullopt;
}

std::optional<bool> IPPValue::boolValue() const noexcept {
    if (const auto* boolean = as<Boolean>()) return boolean->value;
    return std::nullopt;
}

bool IPPValue::operator==(const IPPValue& other) const { return payload_ == other.payload_; }

}  // namespace pavlune
