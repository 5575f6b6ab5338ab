#include "PdfFixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace pavlune::testkit {

namespace {

QPDFObjectHandle boxArray(const Box& box) {
    return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(box.llx, box.lly, box.urx, box.ury));
}

}  // namespace

void writePdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages, FixtureOptions options) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (const auto& spec : pages) {
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        if (!options.inheritMediaBox) page.replaceKey("/MediaBox", boxArray(spec.mediaBox));
        if (spec.cropBox) page.replaceKey("/CropBox", boxArray(*spec.cropBox));
        if (spec.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*spec.rotate));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, spec.content));
        document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    auto tree = pdf.getRoot().getKey("/Pages");
    if (options.inheritMediaBox && !pages.empty()) tree.replaceKey("/MediaBox", boxArray(pages.front().mediaBox));
    if (options.pagesRotate) tree.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*options.pagesRotate));
    const std::string name = path.string();  // QPDFWriter keeps the pointer until it writes
    QPDFWriter writer(pdf, name.c_str());
    writer.setStaticID(true);
    writer.setCompressStreams(false);
    writer.write();
}

std::vector<std::string> pageContents(const std::filesystem::path& path) {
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

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool qpdfCheckPasses(const std::filesystem::path& path) {
    const std::string command = "qpdf --check '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace pavlune::testkit
