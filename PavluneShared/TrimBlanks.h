#pragma once

#include <string_view>

namespace pavlune {

// `text` without the spaces and tabs at either end; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace pavlune
