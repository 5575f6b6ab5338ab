// C++17: qpdf 11's headers do not build as C++20 with clang 14.
#include "TestPageFinish.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace pavlune::worker {

std::string finishTestPage(const std::string& pdf) {
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("test page", pdf.data(), pdf.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    if (pages.empty()) throw std::runtime_error("the test page has no page");
    const QPDFObjectHandle a4 = QPDFObjectHandle::newArray(
        {QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newReal("595.28"),
         QPDFObjectHandle::newReal("841.89")});
    QPDFObjectHandle page = pages.front().getObjectHandle();
    page.replaceKey("/MediaBox", a4);
    for (const char* box : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) page.removeKey(box);
    document.getTrailer().removeKey("/Info");
    document.getRoot().removeKey("/Metadata");

    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setStaticID(false);
    writer.write();
    std::shared_ptr<Buffer> bytes = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

}  // namespace pavlune::worker
