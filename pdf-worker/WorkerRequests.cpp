#include "WorkerRequests.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Error.h"
#include "FileRead.h"
#include "PdfWorkerProtocol.h"
#include "TestPageFinish.h"
#include "UniqueFd.h"
#include "api/APIError.h"
#include "handwriting/ContentPageRenderer.h"
#include "handwriting/HandwrittenPdfOutput.h"
#include "package/PackagePages.h"
#include "print/DocumentPackageError.h"

namespace pavlune::worker {

namespace {

namespace protocol = PdfWorkerProtocol;
using protocol::Failure;
using protocol::FailureKind;

Answer failed(FailureKind kind, std::string what = {}, int errnoValue = 0) {
    return Answer{protocol::toJson(Failure{kind, errnoValue, std::move(what)}), {}};
}

Answer packageFailure(const std::exception& e) {
    if (const auto* package = dynamic_cast<const DocumentPackageError*>(&e)) {
        return failed(package->kind() == DocumentPackageError::Kind::thumbnailFailed ? FailureKind::thumbnail
                                                                                     : FailureKind::unreadable);
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&e)) {
        return failed(FailureKind::system, system->description(), system->errnoValue());
    }
    return failed(FailureKind::unreadable, e.what());
}

Answer count(const Json& request) {
    const auto r = protocol::fromJson<protocol::CountRequest>(request);
    try {
        return Answer{protocol::toJson(protocol::CountReply{PackagePages::countPages(r.pdf)}), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return packageFailure(e);
    }
}

Answer package(const Json& request) {
    const auto r = protocol::fromJson<protocol::PackageRequest>(request);
    try {
        return Answer{protocol::toJson(PackagePages::build(r.root, PackagePages::defaultPasses())), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return packageFailure(e);
    }
}

Answer render(const Json& request) {
    try {
        const auto rendered = renderContentPage(protocol::fromJson<protocol::RenderRequest>(request));
        if (!rendered) return Answer{Json::object(), {}};
        const QImage& image = rendered->image;
        const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
        std::string pixels(rowBytes * static_cast<std::size_t>(image.height()), '\0');
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(y), image.constScanLine(y), rowBytes);
        }
        const protocol::RenderReply reply{rendered->topLeft.x(), rendered->topLeft.y(), image.width(), image.height()};
        return Answer{protocol::toJson(reply), std::move(pixels)};
    } catch (const ContentError& error) {
        return failed(error.failure);
    }
}

Answer exportDocument(const Json& request) {
    try {
        const auto r = protocol::fromJson<protocol::ExportRequest>(request);
        writeHandwrittenPdf(ServerDocument::parse(r.document, r.id), HandwrittenPages::sourceOver(r.files), r.destination);
        return Answer{Json::object(), {}};
    } catch (const APIError& e) {
        return failed(FailureKind::invalidResponse, e.detail());
    } catch (const SystemError& e) {
        return failed(FailureKind::system, e.description(), e.errnoValue());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return failed(FailureKind::pdf, e.what());
    }
}

// The test page the application drew, made exact. The page is the application's own, a few
// kilobytes.
Answer testPage(const Json& request) {
    constexpr std::size_t maxTestPageBytes = std::size_t{16} << 20;
    const std::string path = protocol::fromJson<protocol::TestPageRequest>(request).pdf.string();
    try {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) throw SystemError(errno, "open " + path);
        return Answer{Json::object(), finishTestPage(readAll(fd.get(), maxTestPageBytes, path))};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return failed(FailureKind::unreadable, e.what());
    }
}

}  // namespace

Answer handle(const Json& request) {
    const std::string op = request.at(protocol::keyOp).get<std::string>();
    if (op == protocol::CountRequest::op) return count(request);
    if (op == protocol::PackageRequest::op) return package(request);
    if (op == protocol::RenderRequest::op) return render(request);
    if (op == protocol::ExportRequest::op) return exportDocument(request);
    if (op == protocol::TestPageRequest::op) return testPage(request);
    return failed(FailureKind::unsupported);
}

}  // namespace pavlune::worker
