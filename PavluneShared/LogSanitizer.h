#pragma once

#include <string>
#include <string_view>

namespace pavlune::LogSanitizer {

// What `sanitize` returns when redaction could not be completed. Short enough for the string's
// inline buffer, so returning it cannot fail for lack of memory.
inline constexpr std::string_view failurePlaceholder = "<redact-failed>";

// Redacts credentials, tokens, secret-bearing values, URL queries, IPP URI credentials, the
// writer's home folder ("~") and other users' home folders. Fails closed: if redaction cannot be
// completed, a placeholder is returned instead of the input.
std::string sanitize(std::string_view text) noexcept;

// Does the work the first `sanitize` would (the patterns compiled, the text library's data
// loaded), for a program that starts it on another thread so its first log line need not wait.
// Safe on any thread.
void prepare() noexcept;

// The process's home folder, the one written "~": $HOME, else the account's home from the
// password database; empty when neither is known.
std::string homeDirectory();

}  // namespace pavlune::LogSanitizer
