#pragma once

// PDFs written at test time with qpdf: each page given by its boxes, rotation and content.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pavlune::testing {

struct FixturePage {
    FixturePage(std::string pageContent, std::optional<int> pageRotate = {},
                std::optional<QPDFObjectHandle::Rectangle> pageCropBox = {})
        : content(std::move(pageContent)), cropBox(pageCropBox), rotate(pageRotate) {}

    std::string content;
    QPDFObjectHandle::Rectangle mediaBox{0, 0, 612, 792};
    std::optional<QPDFObjectHandle::Rectangle> cropBox;
    std::optional<int> rotate;
};

struct FixtureOptions {
    FixtureOptions(bool inherit = false) : inheritMediaBox(inherit) {}
    // Every page's media box comes from the page tree (the first page's value), not the page.
    bool inheritMediaBox = false;
};

inline void writePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                     FixtureOptions options = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (const auto& spec : pages) {
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        if (!options.inheritMediaBox) page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(spec.mediaBox));
        if (spec.cropBox) page.replaceKey("/CropBox", QPDFObjectHandle::newArray(*spec.cropBox));
        if (spec.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*spec.rotate));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, spec.content));
        document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    if (options.inheritMediaBox && !pages.empty()) {
        pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::newArray(pages.front().mediaBox));
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.setStaticID(true);
    writer.setCompressStreams(false);
    writer.write();
}

// The decoded content bytes of each page, to show a rewrite kept them.
inline std::vector<std::string> pageContents(const std::filesystem::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> contents;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string bytes;
        for (auto& stream : page.getPageContents()) {
            const auto data = stream.getStreamData();
            bytes.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        contents.push_back(bytes);
    }
    return contents;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `qpdf --check` on the file: true when it finds no error or warning.
inline bool qpdfCheckPasses(const std::filesystem::path& path) {
    const std::string command = "qpdf --check '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace pavlune::testing
