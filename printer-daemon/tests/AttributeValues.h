#pragma once

#include <string>
#include <string_view>

#include "IPPValue.h"

namespace pavlune::daemontest {

// A value of one of the string syntaxes (text, name, keyword, uri, ...).
inline IPPValue text(IPPValueTag tag, std::string_view value) { return IPPValue::string(tag, std::string(value)); }

}  // namespace pavlune::daemontest
