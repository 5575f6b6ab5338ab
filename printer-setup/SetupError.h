#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// A step of the setup tool that cannot go on for a reason of its own (no system call failed).
class SetupError : public Error {
public:
    explicit SetupError(const std::string& description)
        : Error("PavlunePrinterSetup.SetupError", description, "PavlunePrinterSetup.SetupError", 1) {}
};

}  // namespace pavlune
