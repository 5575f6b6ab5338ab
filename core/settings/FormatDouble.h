#pragma once

#include <string>

namespace pavlune {

// A double as log lines and messages write it: a whole number keeps one decimal place ("1.0",
// "-3.0"); anything else is the shortest text that reads back as the same double ("0.1",
// "1e+20", "inf").
std::string formatDouble(double value);

}  // namespace pavlune
