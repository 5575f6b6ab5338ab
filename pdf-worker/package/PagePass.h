#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "pdf/PdfFile.h"

namespace pavlune::worker {

// A page pass changes an open document in memory and gives the changed pages' indices.
using PagePass = std::function<std::vector<int>(pdf::PdfFile&)>;

// Runs `pass` on the file at `pdf` and rewrites it in place (through a hidden file named with
// `prefix`) when a page changed. A file that is not a readable PDF gives an empty list. Throws
// DocumentPackageError (unreadablePDF) when the file cannot be rewritten, SystemError when the
// rewritten file cannot be put in its place.
std::vector<int> runInPlace(const std::filesystem::path& pdf, std::string_view prefix, const PagePass& pass);

}  // namespace pavlune::worker
