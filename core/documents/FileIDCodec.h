#pragma once

#include <string>
#include <string_view>

// The file identifiers of document-service paths, and the rule for relative paths that stay
// inside a document's folder.
namespace pavlune::FileIDCodec {

// The identifier of a relative path, fit to stand in one URL path segment: every "_" becomes
// "_5F" and every "/" becomes "_2F"; all other bytes are copied unchanged.
std::string encode(std::string_view path);

// True for a path that stays inside its folder: not empty, not starting with "/", without "\"
// or NUL (file calls stop at a NUL), and without empty, "." or ".." components.
bool isSafeRelativePath(std::string_view path);

}  // namespace pavlune::FileIDCodec
