#include "IPPEncoder.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace pavlune::IPPEncoder {

namespace {

constexpr std::size_t maxRun = 0xFFFF;

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void byte(std::uint8_t value) { out_.push_back(value); }
    void number16(std::uint16_t value) {
        out_.push_back(static_cast<std::uint8_t>(value >> 8));
        out_.push_back(static_cast<std::uint8_t>(value));
    }
    void number32(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        number16(static_cast<std::uint16_t>(bits >> 16));
        number16(static_cast<std::uint16_t>(bits));
    }
    void bytes(std::span<const std::uint8_t> run) { out_.insert(out_.end(), run.begin(), run.end()); }
    // A 2-byte length, then the bytes; cut to what the length can say.
    void run(std::span<const std::uint8_t> run) {
        run = run.first(std::min(run.size(), maxRun));
        number16(static_cast<std::uint16_t>(run.size()));
        bytes(run);
    }
    void run(std::string_view text) { run(asBytes(text)); }

    // One value entry: tag, name, value bytes.
    void entry(std::uint8_t tag, std::string_view name, std::span<const std::uint8_t> value) {
        byte(tag);
        run(name);
        run(value);
    }
    void entry(std::uint8_t tag, std::string_view name, std::string_view value) { entry(tag, name, asBytes(value)); }

    static std::span<const std::uint8_t> asBytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

private:
    std::vector<std::uint8_t>& out_;
};

std::vector<std::uint8_t> bigEndian(std::initializer_list<std::int32_t> numbers) {
    std::vector<std::uint8_t> bytes;
    Writer writer(bytes);
    for (std::int32_t number : numbers) writer.number32(number);
    return bytes;
}

std::vector<std::uint8_t> languageTagged(std::string_view language, std::string_view text) {
    language = language.substr(0, maxRun - 4);
    text = text.substr(0, maxRun - 4 - language.size());
    std::vector<std::uint8_t> bytes;
    Writer writer(bytes);
    writer.run(language);
    writer.run(text);
    return bytes;
}

void writeValue(Writer& writer, const IPPValue& value, std::string_view name);

void writeCollection(Writer& writer, const IPPValue::Collection& collection, std::string_view name) {
    writer.entry(rawValue(IPPValueTag::begCollection), name, std::string_view());
    for (const IPPAttribute& member : collection.members) {
        writer.entry(rawValue(IPPValueTag::memberAttrName), std::string_view(), member.name);
        for (const IPPValue& value : member.values) writeValue(writer, value, std::string_view());
    }
    writer.entry(rawValue(IPPValueTag::endCollection), std::string_view(), std::string_view());
}

void writeValue(Writer& writer, const IPPValue& value, std::string_view name) {
    const IPPValue::Payload& payload = value.payload();
    if (const auto* integer = std::get_if<IPPValue::Integer>(&payload)) {
        writer.entry(rawValue(IPPValueTag::integer), name, bigEndian({integer->value}));
    } else if (const auto* boolean = std::get_if<IPPValue::Boolean>(&payload)) {
        const std::uint8_t byte = boolean->value ? 0x01 : 0x00;
        writer.entry(rawValue(IPPValueTag::boolean), name, std::span(&byte, 1));
    } else if (const auto* enumeration = std::get_if<IPPValue::EnumValue>(&payload)) {
        writer.entry(rawValue(IPPValueTag::enumValue), name, bigEndian({enumeration->value}));
    } else if (const auto* octets = std::get_if<IPPValue::OctetString>(&payload)) {
        writer.entry(rawValue(IPPValueTag::octetString), name, octets->bytes);
    } else if (const auto* date = std::get_if<IPPValue::DateTime>(&payload)) {
        writer.entry(rawValue(IPPValueTag::dateTime), name, date->bytes);
    } else if (const auto* resolution = std::get_if<IPPValue::Resolution>(&payload)) {
        std::vector<std::uint8_t> bytes = bigEndian({resolution->cross, resolution->feed});
        bytes.push_back(resolution->units);
        writer.entry(rawValue(IPPValueTag::resolution), name, bytes);
    } else if (const auto* range = std::get_if<IPPValue::Range>(&payload)) {
        writer.entry(rawValue(IPPValueTag::rangeOfInteger), name, bigEndian({range->lower, range->upper}));
    } else if (const auto* text = std::get_if<IPPValue::TextWithLanguage>(&payload)) {
        writer.entry(rawValue(IPPValueTag::textWithLanguage), name, languageTagged(text->language, text->text));
    } else if (const auto* nameValue = std::get_if<IPPValue::NameWithLanguage>(&payload)) {
        writer.entry(rawValue(IPPValueTag::nameWithLanguage), name,
                     languageTagged(nameValue->language, nameValue->name));
    } else if (const auto* string = std::get_if<IPPValue::String>(&payload)) {
        writer.entry(rawValue(string->tag), name, string->text);
    } else if (const auto* collection = std::get_if<IPPValue::Collection>(&payload)) {
        writeCollection(writer, *collection, name);
    } else if (const auto* outOfBand = std::get_if<IPPValue::OutOfBand>(&payload)) {
        writer.entry(rawValue(outOfBand->tag), name, std::string_view());
    } else if (const auto* unknown = std::get_if<IPPValue::UnknownTag>(&payload)) {
        writer.entry(unknown->tag, name, unknown->bytes);
    }
}

void writeAttribute(Writer& writer, const IPPAttribute& attribute) {
    if (attribute.values.empty()) {
        writer.entry(rawValue(IPPValueTag::noValue), attribute.name, std::string_view());
        return;
    }
    std::string_view name = attribute.name;
    for (const IPPValue& value : attribute.values) {
        writeValue(writer, value, name);
        name = {};
    }
}

}  // namespace

void appendHeader(std::vector<std::uint8_t>& out, std::uint8_t versionMajor, std::uint8_t versionMinor,
                  std::uint16_t code, std::int32_t requestID) {
    Writer writer(out);
    writer.byte(versionMajor);
    writer.byte(versionMinor);
    writer.number16(code);
    writer.number32(requestID);
}

void appendAttribute(std::vector<std::uint8_t>& out, const IPPAttribute& attribute) {
    Writer writer(out);
    writeAttribute(writer, attribute);
}

std::vector<std::uint8_t> encode(const IPPMessage& message) {
    std::vector<std::uint8_t> bytes;
    appendHeader(bytes, message.versionMajor, message.versionMinor, message.code, message.requestID);
    Writer writer(bytes);
    for (const IPPAttributeGroup& group : message.groups) {
        writer.byte(rawValue(group.tag));
        for (const IPPAttribute& attribute : group.attributes) writeAttribute(writer, attribute);
    }
    writer.byte(rawValue(IPPGroupTag::endOfAttributes));
    return bytes;
}

}  // namespace pavlune::IPPEncoder
