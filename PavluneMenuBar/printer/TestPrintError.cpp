#include "printer/TestPrintError.h"

#include "Localization.h"

namespace pavlune {

namespace {
std::string text() { return L("テスト印刷を開始できませんでした。プリンターの状態を確認してください。"); }
}  // namespace

TestPrintError::TestPrintError(Kind kind)
    : Error("PavluneMenuBar.TestPrintError", text(), "PavluneMenuBar.TestPrintError", static_cast<std::int64_t>(kind)),
      kind_(kind) {}

TestPrintError TestPrintError::failed() { return TestPrintError(Kind::failed); }

std::string TestPrintError::errorDescription() const { return text(); }

}  // namespace pavlune
