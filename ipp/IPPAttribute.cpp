#include "IPPAttribute.h"

#include <utility>

namespace pavlune {

IPPAttribute::IPPAttribute() = default;
IPPAttribute::IPPAttribute(std::string name, std::vector<IPPValue> values)
    : name(std::move(name)), values(std::move(values)) {}
IPPAttribute::IPPAttribute(std::string name, IPPValue value) : name(std::move(name)) {
    values.push_back(std::move(value));
}
IPPAttribute::IPPAttribute(const IPPAttribute&) = default;
IPPAttribute::IPPAttribute(IPPAttribute&&) noexcept = default;
IPPAttribute& IPPAttribute::operator=(const IPPAttribute&) = default;
IPPAttribute& IPPAttribute::operator=(IPPAttribute&&) noexcept = default;
IPPAttribute::~IPPAttribute() = default;

bool IPPAttribute::operator==(const IPPAttribute& other) const {
    return name == other.name && values == other.values;
}

IPPAttribute IPPAttribute::strings(std::string name, IPPValueTag tag, std::initializer_list<std::string_view> texts) {
    std::vector<IPPValue> values;
    values.reserve(texts.size());
    for (std::string_view text : texts) values.push_back(IPPValue::string(tag, std::string(text)));
    return IPPAttribute(std::move(name), std::move(values));
}

IPPAttribute IPPAttribute::enumValues(std::string name, std::initializer_list<std::int32_t> numbers) {
    std::vector<IPPValue> values;
    values.reserve(numbers.size());
    for (std::int32_t number : numbers) values.push_back(IPPValue::enumValue(number));
    return IPPAttribute(std::move(name), std::move(values));
}

IPPAttribute IPPAttribute::keywords(std::string name, const std::vector<std::string>& texts) {
    std::vector<IPPValue> values;
    values.reserve(texts.size());
    for (const std::string& text : texts) values.push_back(IPPValue::string(IPPValueTag::keyword, text));
    return IPPAttribute(std::move(name), std::move(values));
}

IPPAttribute IPPAttribute::text(std::string name, std::string text) {
    return IPPAttribute(std::move(name), IPPValue::string(IPPValueTag::textWithoutLanguage, std::move(text)));
}

IPPAttribute IPPAttribute::nameWithoutLanguage(std::string name, std::string text) {
    return IPPAttribute(std::move(name), IPPValue::string(IPPValueTag::nameWithoutLanguage, std::move(text)));
}

IPPAttribute IPPAttribute::uri(std::string name, std::string uri) {
    return IPPAttribute(std::move(name), IPPValue::string(IPPValueTag::uri, std::move(uri)));
}

IPPAttribute IPPAttribute::charset(std::string name, std::string charset) {
    return IPPAttribute(std::move(name), IPPValue::string(IPPValueTag::charset, std::move(charset)));
}

IPPAttribute IPPAttribute::language(std::string name, std::string language) {
    return IPPAttribute(std::move(name), IPPValue::string(IPPValueTag::naturalLanguage, std::move(language)));
}

IPPAttribute IPPAttribute::integer(std::string name, std::int32_t value) {
    return IPPAttribute(std::move(name), IPPValue::integer(value));
}

IPPAttribute IPPAttribute::collection(std::string name, std::vector<IPPAttribute> members) {
    return IPPAttribute(std::move(name), IPPValue::collection(std::move(members)));
}

}  // namespace pavlune
