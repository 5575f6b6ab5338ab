#pragma once

// PDFs written byte by byte at test time: an honest one and the kinds that bring a reader down.

#include <filesystem>

namespace pavlune::testkit {

// `pages` letter pages, each drawing one rectangle.
void writeHonestPdf(const std::filesystem::path& path, int pages);
// One page under a chain of `levels` page-tree nodes.
void writeDeepPageTree(const std::filesystem::path& path, int levels);
// One page whose content is `zeros` zero bytes, compressed twice.
void writeDoubleCompressed(const std::filesystem::path& path, std::size_t zeros);
// One page with `bytes` of path operators in one compressed stream.
void writeManyPathOperators(const std::filesystem::path& path, std::size_t bytes);

}  // namespace pavlune::testkit
