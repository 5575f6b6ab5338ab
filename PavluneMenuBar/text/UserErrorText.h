#pragma once

#include <exception>
#include <string>

namespace pavlune {

// The text an alert shows for a failure: the localised description of one of our own errors, else
// a fixed localised sentence. Never what(): it may hold paths, addresses or library wording.
std::string userErrorText(const std::exception& error);

}  // namespace pavlune
