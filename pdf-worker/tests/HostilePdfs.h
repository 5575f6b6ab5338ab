#pragma once

// PDFs written byte by byte at test time: an honest one and the kinds that bring a reader down.

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune::testkit {

// `pages` letter pages, each drawing one rectangle.
void writeHonestPdf(const std::filesystem::path& path, int pages);
// One page under a chain of `levels` page-tree nodes.
void writeDeepPageTree(const std::filesystem::path& path, int levels);
// One page whose content is `zeros` zero bytes, compressed twice.
void writeDoubleCompressed(const std::filesystem::path& path, std::size_t zeros);
// One page with `bytes` of path operators in one compressed stream.
void writeManyPathOperators(const std::filesystem::path& path, std::size_t bytes);
// `pages` pages sharing one content stream that draws a small form XObject `draws` times: a few
// kilobytes of file that cost a reader dearly on every page.
void writeSharedFormPages(const std::filesystem::path& path, int pages, int draws);
// Pages that all draw one content stream, each with its media box ("[0 0 612 792]").
void writeSharedContentPages(const std::filesystem::path& path, const std::string& content,
                             const std::vector<std::string>& mediaBoxes);
// `pages` honest pages, but page `costly` draws a form that draws a form, `outer` times `inner`.
void writeOneCostlyPage(const std::filesystem::path& path, int pages, int costly, int outer, int inner);

}  // namespace pavlune::testkit
