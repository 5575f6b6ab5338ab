#pragma once

#include <optional>

namespace pavlune {

// The answer of the licence-agreement window. `share` is the analytics checkbox's state, only
// when the checkbox was shown.
struct AgreementAnswer {
    bool agreed = false;
    std::optional<bool> share;
};

}  // namespace pavlune
