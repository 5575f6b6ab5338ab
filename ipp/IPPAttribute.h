#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IPPValue.h"
#include "IPPValueTag.h"

namespace pavlune {

// A named attribute with its values in wire order (the list may be empty; the encoder then sends
// one noValue value). Inside a collection the same record is a member attribute.
struct IPPAttribute {
    std::string name;
    std::vector<IPPValue> values;

    IPPAttribute();
    IPPAttribute(std::string name, std::vector<IPPValue> values);
    IPPAttribute(std::string name, IPPValue value);
    IPPAttribute(const IPPAttribute&);
    IPPAttribute(IPPAttribute&&) noexcept;
    IPPAttribute& operator=(const IPPAttribute&);
    IPPAttribute& operator=(IPPAttribute&&) noexcept;
    ~IPPAttribute();

    bool operator==(const IPPAttribute& other) const;

    // Factories; the attribute's name comes first. Those taking any number of values give an
    // attribute without values when called with none.
    template <class... Texts>
        requires(std::convertible_to<const Texts&, std::string_view> && ...)
    static IPPAttribute keyword(std::string name, const Texts&... texts) {
        return strings(std::move(name), IPPValueTag::keyword, {std::string_view(texts)...});
    }
    static IPPAttribute keywords(std::string name, const std::vector<std::string>& texts);
    template <class... Texts>
        requires(std::convertible_to<const Texts&, std::string_view> && ...)
    static IPPAttribute mimeType(std::string name, const Texts&... texts) {
        return strings(std::move(name), IPPValueTag::mimeMediaType, {std::string_view(texts)...});
    }
    static IPPAttribute text(std::string name, std::string text);
    // A nameWithoutLanguage value ("name" is taken by the field).
    static IPPAttribute nameWithoutLanguage(std::string name, std::string text);
    static IPPAttribute uri(std::string name, std::string uri);
    static IPPAttribute charset(std::string name, std::string charset);
    static IPPAttribute language(std::string name, std::string language);
    static IPPAttribute integer(std::string name, std::int32_t value);
    template <class... Numbers>
        requires(std::same_as<Numbers, std::int32_t> && ...)
    static IPPAttribute enumValue(std::string name, Numbers... numbers) {
        return enumValues(std::move(name), {numbers...});
    }
    static IPPAttribute boolean(std::string name, std::same_as<bool> auto value) {
        return IPPAttribute(std::move(name), IPPValue::boolean(value));
    }
    static IPPAttribute collection(std::string name, std::vector<IPPAttribute> members);

private:
    static IPPAttribute strings(std::string name, IPPValueTag tag, std::initializer_list<std::string_view> texts);
    static IPPAttribute enumValues(std::string name, std::initializer_list<std::int32_t> numbers);
};

}  // namespace pavlune
