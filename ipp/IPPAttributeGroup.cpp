#include "IPPAttributeGroup.h"

namespace pavlune {

const IPPAttribute* IPPAttributeGroup::operator[](std::string_view name) const {
    for (const IPPAttribute& attribute : attributes) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

}  // namespace pavlune
