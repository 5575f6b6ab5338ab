#include "package/PagePass.h"

#include "print/DocumentPackageError.h"

namespace pavlune::worker {

std::vector<int> runInPlace(const std::filesystem::path& pdf, std::string_view prefix, const PagePass& pass) {
    std::unique_ptr<pdf::PdfFile> file;
    try {
        file = pdf::PdfFile::open(pdf);
    } catch (const pdf::PdfOpenError&) {
        return {};
    }
    const std::vector<int> indices = pass(*file);
    if (indices.empty()) return indices;
    try {
        file->writeReplacing(pdf, prefix);
    } catch (const pdf::PdfOpenError&) {
        throw DocumentPackageError::unreadablePDF();
    }
    return indices;
}

}  // namespace pavlune::worker
