#pragma once

#include <string_view>
#include <vector>

#include "IPPAttribute.h"
#include "IPPGroupTag.h"

namespace pavlune {

// One attribute group of a message: its delimiter tag and its attributes in wire order (names
// may repeat).
struct IPPAttributeGroup {
    IPPGroupTag tag = IPPGroupTag::operation;
    std::vector<IPPAttribute> attributes;

    // The first attribute of that name in the group, or null.
    const IPPAttribute* operator[](std::string_view name) const;

    bool operator==(const IPPAttributeGroup&) const = default;
};

}  // namespace pavlune
