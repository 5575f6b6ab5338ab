#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IPPAttribute.h"
#include "IPPAttributeGroup.h"
#include "IPPGroupTag.h"
#include "IPPOperation.h"

namespace pavlune {

// One IPP request or response as the wire holds it: version, operation id (request) or status
// code (response), request id and the attribute groups in wire order. It holds no document data;
// IPPDecoder reports where that begins. Build it with designated initialisers:
//     IPPMessage{.versionMajor = 2, .versionMinor = 0, .code = rawValue(IPPStatus::successfulOk),
//                .requestID = request.requestID, .groups = {...}}
struct IPPMessage {
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint16_t code = 0;
    std::int32_t requestID = 0;
    std::vector<IPPAttributeGroup> groups;  // the same tag may occur more than once

    // The first attribute of that name, searching the groups in order (only those tagged `in`
    // when given) and each group's attributes in order; null if there is none.
    const IPPAttribute* attribute(std::string_view name, std::optional<IPPGroupTag> in = std::nullopt) const;

    // The first value of the attribute attribute() finds, read with stringValue(), intValue()
    // or boolValue(). The search stops at that attribute: none when it has no values or its first
    // value is of another kind, even if a later attribute of the same name would fit.
    std::optional<std::string> string(std::string_view name, std::optional<IPPGroupTag> in = std::nullopt) const;
    std::optional<std::int32_t> integer(std::string_view name, std::optional<IPPGroupTag> in = std::nullopt) const;
    std::optional<bool> boolean(std::string_view name, std::optional<IPPGroupTag> in = std::nullopt) const;

    // The operation named by `code`, or none when it is not one this printer knows.
    std::optional<IPPOperation> operation() const noexcept { return ippOperationFromRaw(code); }

    bool operator==(const IPPMessage&) const = default;
};

}  // namespace pavlune
