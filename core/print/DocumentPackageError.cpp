#include "print/DocumentPackageError.h"

#include "Localization.h"

namespace pavlune {

namespace {

std::string text(DocumentPackageError::Kind kind) {
    switch (kind) {
    case DocumentPackageError::Kind::unreadablePDF: return L("印刷データ(PDF)を読み取れませんでした。");
    case DocumentPackageError::Kind::thumbnailFailed: return L("サムネイルを作成できませんでした。");
    }
    return {};
}

}  // namespace

DocumentPackageError::DocumentPackageError(Kind kind)
    : Error("core.DocumentPackageError", text(kind), "core.DocumentPackageError", static_cast<std::int64_t>(kind)),
      kind_(kind) {}

DocumentPackageError DocumentPackageError::unreadablePDF() { return DocumentPackageError(Kind::unreadablePDF); }
DocumentPackageError DocumentPackageError::thumbnailFailed() { return DocumentPackageError(Kind::thumbnailFailed); }

std::string DocumentPackageError::errorDescription() const { return text(kind_); }

}  // namespace pavlune
