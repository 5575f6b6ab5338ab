#pragma once

#include <string>
#include <string_view>

namespace pavlune::LogSanitizer {

// Redacts credentials, tokens, secret-bearing values, URL queries, IPP URI credentials, the
// writer's home folder ("~") and other users' home folders. Fails closed: if redaction cannot be
// completed, a placeholder is returned instead of the input.
std::string sanitize(std::string_view text) noexcept;

}  // namespace pavlune::LogSanitizer
