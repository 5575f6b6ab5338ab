#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "settings/Decimal.h"

namespace testing_support {

// The decimal a test writes as text; a text that is not one is the test's own mistake.
inline pavlune::Decimal dec(std::string_view text) {
    const std::optional<pavlune::Decimal> value = pavlune::Decimal::parse(text);
    if (!value) throw std::invalid_argument("not a decimal: " + std::string(text));
    return *value;
}

}  // namespace testing_support
