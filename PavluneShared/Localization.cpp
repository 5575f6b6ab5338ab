#include "Localization.h"

namespace pavlune {
std::string L(std::string_view key) { return std::string(key); }
}  // namespace pavlune
