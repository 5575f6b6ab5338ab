#include "text/UserErrorText.h"

#include "Localization.h"
#include "api/APIError.h"
#include "api/WebAppleSignInError.h"
#include "print/DocumentPackageError.h"
#include "printer/DaemonClientError.h"
#include "printer/TestPrintError.h"

namespace pavlune {

std::string userErrorText(const std::exception& error) {
    if (const auto* e = dynamic_cast<const TestPrintError*>(&error)) return e->errorDescription();
    if (const auto* e = dynamic_cast<const DaemonClientError*>(&error)) return e->errorDescription();
    if (const auto* e = dynamic_cast<const APIError*>(&error)) return e->errorDescription();
    if (const auto* e = dynamic_cast<const DocumentPackageError*>(&error)) return e->errorDescription();
    if (const auto* e = dynamic_cast<const WebAppleSignInError*>(&error)) return e->errorDescription();
    return L("エラーが発生しました。もう一度お試しください。");
}

}  // namespace pavlune
