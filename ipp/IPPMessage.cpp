/*
 * Finds attributes by name across a message's groups and reads their first value; the typed
 * readers share one path, attribute() then firstValue(), and differ only in the conversion at the
 * end.
 */
#include "IPPMessage.h"

namespace pavlune {

const IPPAttribute* IPPMessage::attribute(std::string_view name, std::optional<IPPGroupTag> in) const {
    for (const IPPAttributeGroup& group : groups) {
        if (in && group.tag != *in) continue;
        // A group without the name does not end the search, so a later group with the same tag is
        // still tried.
        if (const IPPAttribute* found = group[name]) return found;
    }
    return nullptr;
}

namespace {
const IPPValue* firstValue(const IPPAttribute* attribute) {
    // Calling front() on an empty vector is undefined, so this check must come first.
    if (attribute == nullptr || attribute->values.empty()) return nullptr;
    return &attribute->values.front();
}
}  // namespace

std::optional<std::string> IPPMessage::string(std::string_view name, std::optional<IPPGroupTag> in) const {
    const IPPValue* value = firstValue(attribute(name, in));
    return value ? value->stringValue() : std::nullopt;
}

std::optional<std::int32_t> IPPMessage::integer(std::string_view name, std::optional<IPPGroupTag> in) const {
    const IPPValue* value = firstValue(attribute(name, in));
    return value ? value->intValue() : std::nullopt;
}

std::optional<bool> IPPMessage::boolean(std::string_view name, std::optional<IPPGroupTag> in) const {
    const IPPValue* value = firstValue(attribute(name, in));
    return value ? value->boolValue() : std::nullopt;
}

}  // namespace pavlune
