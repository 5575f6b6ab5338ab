#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Error.h"

namespace pavlune {

// The one way the test print fails: the page could not be made, or lp refused it.
class TestPrintError : public Error {
public:
    enum class Kind { failed = 1 };

    static TestPrintError failed();

    Kind kind() const noexcept { return kind_; }
    // The localised text, looked up in the current language.
    std::string errorDescription() const;

    bool operator==(const TestPrintError& other) const { return kind_ == other.kind_; }

private:
    explicit TestPrintError(Kind kind);
    Kind kind_;
};

}  // namespace pavlune

template <>
struct std::hash<pavlune::TestPrintError> {
    std::size_t operator()(const pavlune::TestPrintError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.kind()));
    }
};
