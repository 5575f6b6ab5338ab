#pragma once

#include <cstdint>
#include <string>

namespace pavlune {

// A time in seconds since 1970 UTC as a short date and a short time, in the UI language
// (AppLanguage::current()) and the system's time zone. "—" for 0, a negative time, or a time no
// calendar can show.
std::string dateTimeText(std::int64_t seconds);

// A count in the decimal style of the user's locale (LC_ALL, LC_NUMERIC, LANG), with its
// grouping separators.
std::string countText(std::int64_t count);

}  // namespace pavlune
