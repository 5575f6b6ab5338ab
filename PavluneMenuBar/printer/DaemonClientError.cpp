#include "printer/DaemonClientError.h"

#include <utility>

#include "Localization.h"

namespace pavlune {

namespace {

std::string text(DaemonClientError::Kind kind) {
    switch (kind) {
    case DaemonClientError::Kind::unavailable: return L("パヴルン 仮想プリンターのサービスに接続できませんでした。");
    case DaemonClientError::Kind::documentUnavailable: return L("印刷データを読み取れませんでした。");
    }
    return {};
}

}  // namespace

DaemonClientError::DaemonClientError(Kind kind, std::string detail)
    : Error("PavluneMenuBar.DaemonClientError", text(kind), "PavluneMenuBar.DaemonClientError",
            static_cast<std::int64_t>(kind)),
      kind_(kind),
      detail_(std::move(detail)) {}

DaemonClientError DaemonClientError::unavailable(std::string detail) {
    return DaemonClientError(Kind::unavailable, std::move(detail));
}

DaemonClientError DaemonClientError::documentUnavailable(std::string detail) {
    return DaemonClientError(Kind::documentUnavailable, std::move(detail));
}

std::string DaemonClientError::errorDescription() const { return text(kind_); }

}  // namespace pavlune
