#pragma once

#include <string>
#include <variant>

namespace pavlune {

// The load state of a value shown in the control panel, in the order of its cases.
namespace load_state {
template <typename T>
struct Loaded {
    T value;
    bool operator==(const Loaded&) const = default;
};
struct Failed {
    std::string message;  // shown to the user
    bool operator==(const Failed&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct UserNotFound {
    bool operator==(const UserNotFound&) const = default;
};
}  // namespace load_state

template <typename T>
using LoadState = std::variant<load_state::Loaded<T>, load_state::Failed, load_state::Idle, load_state::Loading,
                               load_state::UserNotFound>;

}  // namespace pavlune
