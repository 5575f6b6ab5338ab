#include "WorkerRequests.h"

#include <cstring>
#include <map>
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

Answer count(const Json& request, const std::vector<UniqueFd>& descriptors) {
    const auto pdf = protocol::receivedFile(request.at("pdf"), descriptors);
    try {
        return Answer{protocol::toJson(protocol::CountReply{PackagePages::countPages(pdf.fd)}), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return packageFailure(e);
    }
}

Answer package(const Json& request, const std::vector<UniqueFd>& descriptors) {
    const auto content = protocol::receivedFile(request.at("content"), descriptors);
    const auto normalized = protocol::receivedFile(request.at("normalized"), descriptors);
    const auto thumbnails = protocol::receivedFile(request.at("thumbnails"), descriptors);
    try {
        const auto reply =
            PackagePages::build(content.get(), normalized.get(), thumbnails.get(), PackagePages::defaultPasses());
        return Answer{protocol::toJson(reply), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return packageFailure(e);
    }
}

Answer render(const Json& request, const std::vector<UniqueFd>& descriptors) {
    const auto pdf = protocol::receivedFile(request.at("pdf"), descriptors);
    if (pdf.fd < 0) return failed(FailureKind::unreadable);
    try {
        const auto rendered = renderContentPage(protocol::fromJson<protocol::RenderRequest>(request), pdf.fd);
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

// The export's local copies by the paths the application opened them at.
HandwrittenPages::Source receivedSource(const Json& files, const std::vector<UniqueFd>& descriptors) {
    std::map<std::string, std::filesystem::path> paths;
    std::map<std::filesystem::path, int> opened;
    for (const auto& [serverPath, reference] : files.items()) {
        const auto file = protocol::receivedFile(reference, descriptors);
        paths[serverPath] = file.path;
        opened[file.path] = file.fd;
    }
    HandwrittenPages::Source source = HandwrittenPages::sourceOver(std::move(paths));
    source.descriptor = [opened = std::move(opened)](const std::filesystem::path& path) {
        const auto it = opened.find(path);
        return it == opened.end() ? -1 : it->second;
    };
    return source;
}

Answer exportDocument(const Json& request, const std::vector<UniqueFd>& descriptors) {
    try {
        const auto r = protocol::fromJson<protocol::ExportRequest>(request);
        const auto destination = protocol::receivedFile(request.at("destination"), descriptors);
        const auto document = ServerDocument::parse(r.document, r.id);
        writeHandwrittenPdf(document, receivedSource(request.at("files"), descriptors), destination.get());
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
Answer testPage(const Json& request, const std::vector<UniqueFd>& descriptors) {
    constexpr std::size_t maxTestPageBytes = std::size_t{16} << 20;
    const auto pdf = protocol::receivedFile(request.at("pdf"), descriptors);
    try {
        return Answer{Json::object(), finishTestPage(readWhole(pdf.get(), maxTestPageBytes, pdf.path))};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return failed(FailureKind::unreadable, e.what());
    }
}

}  // namespace

Answer handle(const Json& request, const std::vector<UniqueFd>& descriptors) {
    const std::string op = request.at(protocol::keyOp).get<std::string>();
    if (op == protocol::CountRequest::op) return count(request, descriptors);
    if (op == protocol::PackageRequest::op) return package(request, descriptors);
    if (op == protocol::RenderRequest::op) return render(request, descriptors);
    if (op == protocol::ExportRequest::op) return exportDocument(request, descriptors);
    if (op == protocol::TestPageRequest::op) return testPage(request, descriptors);
    return failed(FailureKind::unsupported);
}

}  // namespace pavlune::worker
