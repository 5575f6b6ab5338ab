#pragma once

// PDFs written at test time with qpdf: each page given by its boxes, rotation and content.
// The qpdf calls live in PdfFixtures.cpp (C++17, as qpdf's headers need under clang 14).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavlune::testkit {

// Lower-left and upper-right corners, as PDF writes a box.
struct Box {
    double llx, lly, urx, ury;
};

struct FixturePage {
    FixturePage(std::string pageContent, std::optional<int> pageRotate = {}, std::optional<Box> pageCropBox = {})
        : content(std::move(pageContent)), cropBox(pageCropBox), rotate(pageRotate) {}

    std::string content;
    Box mediaBox{0, 0, 612, 792};
    std::optional<Box> cropBox;
    std::optional<int> rotate;
};

struct FixtureOptions {
    FixtureOptions(bool inherit = false, std::optional<int> treeRotate = {})
        : inheritMediaBox(inherit), pagesRotate(treeRotate) {}
    // Every page's media box comes from the page tree (the first page's value), not the page.
    bool inheritMediaBox;
    // A /Rotate on the page tree, inherited by pages without their own.
    std::optional<int> pagesRotate;
};

void writePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages, FixtureOptions options = {});

// The decoded content bytes of each page, to show a rewrite kept them.
std::vector<std::string> pageContents(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);

// `qpdf --check` on the file: true when it finds no error or warning.
bool qpdfCheckPasses(const std::filesystem::path& path);

}  // namespace pavlune::testkit
