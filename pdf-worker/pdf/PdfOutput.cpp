#include "pdf/PdfOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QByteArray>

#include "Error.h"
#include "UniqueFd.h"
#include "pdf/QpdfParts.h"

namespace pavlune::pdf {

void appendNumber(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        out.push_back('0');
        return;
    }
    const char* end = result.ptr;
    if (std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer)) != nullptr) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text == "-0") text = "0";
    out.append(text);
}

std::string numberText(double value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

namespace {

using qpdfparts::CheckedFileOutput;
using qpdfparts::effectiveCropBox;
using qpdfparts::rotationOf;

QPDFObjectHandle rectangleObject(const Rect& r) {
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newReal(numberText(r.minX())), QPDFObjectHandle::newReal(numberText(r.minY())),
        QPDFObjectHandle::newReal(numberText(r.maxX())), QPDFObjectHandle::newReal(numberText(r.maxY()))});
}

// A new stream holding `data` Flate-encoded at zlib's fastest level: the page contents and
// images written here are compressed once, cheaply; qpdf is told to compress nothing itself.
QPDFObjectHandle flateStream(QPDF& pdf, const std::string& data) {
    const QByteArray packed = qCompress(reinterpret_cast<const uchar*>(data.data()), static_cast<qsizetype>(data.size()), 1);
    // qCompress puts the length in four bytes before the zlib stream FlateDecode reads.
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, std::string(packed.constData() + 4, static_cast<std::size_t>(packed.size() - 4)));
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    return stream;
}

struct SourcePdf {
    std::unique_ptr<QPDF> qpdf;
    std::vector<QPDFPageObjectHelper> pages;
};

}  // namespace

struct PdfOutput::Impl {
    std::string destination;
    UniqueFd fd;
    QPDF out;
    PDFVersion version{1, 4};
    std::map<std::string, SourcePdf> sources;
    std::map<std::pair<std::string, std::int64_t>, std::pair<PlacedPage, QPDFObjectHandle>> forms;
    std::map<std::pair<long long, bool>, std::pair<std::string, QPDFObjectHandle>> states;
    // Resources named since the last page, by kind.
    std::map<std::string, QPDFObjectHandle> pageXObjects;
    std::map<std::string, QPDFObjectHandle> pageStates;
    int nextName = 0;
};

PdfOutput::PdfOutput(const std::filesystem::path& destination) : impl_(std::make_unique<Impl>()) {
    impl_->destination = destination.string();
    impl_->fd.reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!impl_->fd) throw SystemError(errno, "create " + impl_->destination);
    impl_->out.emptyPDF();
}

PdfOutput::PdfOutput(int destination, std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->destination = std::move(name);
    impl_->fd.reset(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
    if (!impl_->fd) throw SystemError(errno, "dup " + impl_->destination);
    impl_->out.emptyPDF();
}

PdfOutput::~PdfOutput() = default;

std::optional<PdfOutput::PlacedPage> PdfOutput::contentPage(const std::string& key, int file, std::int64_t index) {
    const auto cached = impl_->forms.find({key, index});
    if (cached != impl_->forms.end()) {
        impl_->pageXObjects[cached->second.first.name] = cached->second.second;
        return cached->second.first;
    }
    try {
        auto sourceIt = impl_->sources.find(key);
        if (sourceIt == impl_->sources.end()) {
            SourcePdf source;
            source.qpdf = std::make_unique<QPDF>();
            try {
                qpdfparts::processOpenFile(*source.qpdf, file, key);
            } catch (const SystemError&) {
                throw PdfOpenError("cannot read " + key);
            }
            source.pages = QPDFPageDocumentHelper(*source.qpdf).getAllPages();
            impl_->version.updateIfGreater(source.qpdf->getVersionAsPDFVersion());
            sourceIt = impl_->sources.emplace(key, std::move(source)).first;
        }
        SourcePdf& source = sourceIt->second;
        if (index < 0 || static_cast<std::uint64_t>(index) >= source.pages.size()) return std::nullopt;
        QPDFPageObjectHelper& page = source.pages[static_cast<std::size_t>(index)];

        PlacedPage placed;
        placed.cropBox = effectiveCropBox(page);
        placed.rotation = rotationOf(page);
        placed.name = "/Fm" + std::to_string(impl_->nextName++);

        // A lone content stream is copied with its encoded bytes as they are; several streams
        // are joined (decoded) into one, as a form has a single stream.
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        QPDFObjectHandle form;
        if (contents.isStream()) {
            form = contents.copyStream();
        } else {
            Pl_Buffer joined("page contents");
            if (contents.isArray()) page.pipeContents(&joined);
            joined.finish();
            auto buffer = joined.getBufferSharedPointer();
            form = flateStream(*source.qpdf, std::string(reinterpret_cast<const char*>(buffer->getBuffer()),
                                                         buffer->getSize()));
        }
        QPDFObjectHandle dictionary = form.getDict();
        dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dictionary.replaceKey("/BBox", rectangleObject(placed.cropBox));
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        dictionary.replaceKey("/Resources", resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary());
        QPDFObjectHandle group = page.getObjectHandle().getKey("/Group");
        if (group.isDictionary()) dictionary.replaceKey("/Group", group);

        QPDFObjectHandle copied = impl_->out.copyForeignObject(form);
        impl_->forms.emplace(std::make_pair(key, index), std::make_pair(placed, copied));
        impl_->pageXObjects[placed.name] = copied;
        return placed;
    } catch (const PdfOpenError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfOpenError(e.what());
    }
}

std::string PdfOutput::image(const RasterSamples& samples) {
    auto makeImage = [&](const std::string& data, const char* colourSpace) {
        QPDFObjectHandle stream = flateStream(impl_->out, data);
        QPDFObjectHandle dictionary = stream.getDict();
        dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(samples.width));
        dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(samples.height));
        dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colourSpace));
        dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // Smoothed when enlarged, as the raster back end draws it.
        dictionary.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
        return stream;
    };
    QPDFObjectHandle image = makeImage(samples.rgb, "/DeviceRGB");
    if (!samples.alpha.empty()) image.getDict().replaceKey("/SMask", makeImage(samples.alpha, "/DeviceGray"));
    const std::string name = "/Im" + std::to_string(impl_->nextName++);
    impl_->pageXObjects[name] = image;
    return name;
}

std::string PdfOutput::graphicsState(double alpha, bool multiply) {
    // Alphas equal to six decimals share a state, as they are written the same.
    const auto key = std::make_pair(std::llround(std::clamp(alpha, 0.0, 1.0) * 1e6), multiply);
    const std::string alphaText = numberText(static_cast<double>(key.first) / 1e6);
    auto it = impl_->states.find(key);
    if (it == impl_->states.end()) {
        QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
        state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        state.replaceKey("/CA", QPDFObjectHandle::newReal(alphaText));
        state.replaceKey("/ca", QPDFObjectHandle::newReal(alphaText));
        state.replaceKey("/BM", QPDFObjectHandle::newName(multiply ? "/Multiply" : "/Normal"));
        it = impl_->states.emplace(key, std::make_pair("/GS" + std::to_string(impl_->nextName++),
                                                       impl_->out.makeIndirectObject(state))).first;
    }
    impl_->pageStates[it->second.first] = it->second.second;
    return it->second.first;
}

void PdfOutput::addPage(double width, double height, const std::string& content) {
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    auto named = [](const std::map<std::string, QPDFObjectHandle>& entries) {
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
        for (const auto& [name, object] : entries) dictionary.replaceKey(name, object);
        return dictionary;
    };
    if (!impl_->pageXObjects.empty()) resources.replaceKey("/XObject", named(impl_->pageXObjects));
    if (!impl_->pageStates.empty()) resources.replaceKey("/ExtGState", named(impl_->pageStates));
    impl_->pageXObjects.clear();
    impl_->pageStates.clear();

    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", rectangleObject(Rect{0, 0, width, height}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", flateStream(impl_->out, content));
    QPDFPageDocumentHelper(impl_->out).addPage(QPDFPageObjectHelper(impl_->out.makeIndirectObject(page)), false);
}

void PdfOutput::finish(const std::string& title, const std::string& author, const std::string& creator) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    if (!author.empty()) info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator));
    impl_->out.getTrailer().replaceKey("/Info", impl_->out.makeIndirectObject(info));

    CheckedFileOutput output(impl_->fd.get());
    try {
        QPDFWriter writer(impl_->out);
        writer.setOutputPipeline(&output);
        // Streams keep their encoded bytes: nothing is decoded and compressed again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setMinimumPDFVersion(impl_->version);
        writer.write();
    } catch (const std::exception& e) {
        if (output.error() != 0) throw SystemError(output.error(), "write " + impl_->destination);
        throw PdfOpenError(e.what());
    }
    output.flush();
    if (output.error() != 0) throw SystemError(output.error(), "write " + impl_->destination);
    if (::fsync(impl_->fd.get()) != 0) throw SystemError(errno, "fsync " + impl_->destination);
    if (::close(impl_->fd.release()) != 0) throw SystemError(errno, "close " + impl_->destination);
}

}  // namespace pavlune::pdf
