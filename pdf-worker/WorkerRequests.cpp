#include "WorkerRequests.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Error.h"
#include "FileRead.h"
#include "UniqueFd.h"
#include "library/ContentPageRender.h"
#include "library/ExportInWorker.h"
#include "print/DocumentPackage.h"
#include "print/DocumentPackageError.h"
#include "print/TestPageDocument.h"

namespace pavlune::worker {

namespace {

Json packageError(const std::exception& e) {
    if (const auto* package = dynamic_cast<const DocumentPackageError*>(&e)) {
        return Json{{"error", package->kind() == DocumentPackageError::Kind::thumbnailFailed ? "thumbnail" : "unreadable"}};
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&e)) {
        return Json{{"error", "system"}, {"errno", system->errnoValue()}, {"what", system->description()}};
    }
    return Json{{"error", "unreadable"}, {"what", e.what()}};
}

Answer count(const Json& request) {
    try {
        return Answer{Json{{"pages", DocumentPackage::countPages(request.at("pdf").get<std::string>())}}, {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return Answer{packageError(e), {}};
    }
}

Answer package(const Json& request) {
    try {
        const auto work = DocumentPackage::buildPages(request.at("root").get<std::string>(), DocumentPackage::defaultPasses());
        Json header{{"turned", work.turned}, {"cropped", work.cropped}, {"sizes", work.sizes}};
        if (work.cropSkipped) header["cropSkipped"] = *work.cropSkipped;
        return Answer{std::move(header), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return Answer{packageError(e), {}};
    }
}

Answer render(const Json& request) {
    using namespace HandwrittenPDFWriter;
    try {
        const auto rendered = renderContentPage(ContentRequest::fromJson(request));
        if (!rendered) return Answer{Json::object(), {}};
        const QImage& image = rendered->image;
        const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
        std::string pixels(rowBytes * static_cast<std::size_t>(image.height()), '\0');
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(y), image.constScanLine(y), rowBytes);
        }
        return Answer{Json{{"x", rendered->topLeft.x()},
                           {"y", rendered->topLeft.y()},
                           {"width", image.width()},
                           {"height", image.height()}},
                      std::move(pixels)};
    } catch (const ContentError& error) {
        return Answer{Json{{"error", error.failure == ContentFailure::pageMissing ? "pageMissing" : "unreadable"}}, {}};
    }
}

// The test page the application drew, made exact: its bytes come back as the answer's second
// frame. The page is the application's own, a few kilobytes.
Answer testPage(const Json& request) {
    constexpr std::size_t maxTestPageBytes = std::size_t{16} << 20;
    const std::string path = request.at("pdf").get<std::string>();
    try {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) throw SystemError(errno, "open " + path);
        return Answer{Json::object(), finishTestPage(readAll(fd.get(), maxTestPageBytes, path))};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return Answer{Json{{"error", "unreadable"}, {"what", e.what()}}, {}};
    }
}

}  // namespace

Answer handle(const Json& request) {
    const std::string op = request.at("op").get<std::string>();
    if (op == "count") return count(request);
    if (op == "package") return package(request);
    if (op == "render") return render(request);
    if (op == "export") return Answer{HandwrittenPDFWriter::writeRequested(request), {}};
    if (op == "testPage") return testPage(request);
    return Answer{Json{{"error", "unsupported"}}, {}};
}

}  // namespace pavlune::worker
