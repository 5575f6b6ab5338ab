#include "printer/PrinterRegistration.h"

#include <cups/cups.h>

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <vector>

#include "AppLanguage.h"
#include "PavluneConstants.h"
#include "Workspace.h"

namespace pavlune::PrinterRegistration {
namespace {

// Called while a request waits; keeps waiting until the deadline has passed.
int beforeDeadline(http_t*, void* deadline) {
    return std::chrono::steady_clock::now() < *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

std::string fallbackName() { return std::string(AppLanguage::current().printerDisplayName()); }

}  // namespace

// The queue's own attributes, asked of the scheduler with a deadline. cupsGetNamedDest is not
// used: against a scheduler that never answers it keeps trying for minutes whatever the timeout.
QueueState lookUp() {
    QueueState state{false, fallbackName()};
    // The scheduler the session names now: libcups keeps one per thread, and any thread of the
    // pool may be the one asking.
    cupsSetServer(nullptr);
    auto deadline = std::chrono::steady_clock::now() + lookupLimit;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                static_cast<int>(lookupLimit.count()), nullptr);
    if (http == nullptr) {
        state.schedulerAnswered = false;
        return state;
    }
    httpSetTimeout(http, 0.1, beforeDeadline, &deadline);
    const std::string queue(PavluneConstants::printerQueueName);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-name", "printer-info"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        if (ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING &&
            ippFindAttribute(response, "printer-name", IPP_TAG_NAME) != nullptr) {
            state.installed = true;
            ipp_attribute_t* info = ippFindAttribute(response, "printer-info", IPP_TAG_TEXT);
            const char* text = info != nullptr ? ippGetString(info, 0, nullptr) : nullptr;
            if (text != nullptr && text[0] != '\0') state.name = text;
        }
        ippDelete(response);
    } else if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        // No answer in time, or the connection dropped: a scheduler that says the queue is
        // unknown has answered.
        state.schedulerAnswered = false;
    }
    httpClose(http);
    return state;
}

std::string displayName() { return lookUp().name; }

void openPrinterSettings(Workspace& workspace, std::function<void()> failed) {
    struct Tool {
        const char* program;
        std::vector<const char*> arguments;
    };
    const std::vector<Tool> tools = {
        {"gnome-control-center", {"printers"}},
        {"kcmshell6", {"kcm_printer_manager"}},
        {"kcmshell5", {"kcm_printer_manager"}},
        {"system-config-printer", {}},
    };
    for (const Tool& tool : tools) {
        const QString program = QStandardPaths::findExecutable(QString::fromUtf8(tool.program));
        if (program.isEmpty()) continue;
        QStringList arguments;
        for (const char* argument : tool.arguments) arguments.append(QString::fromUtf8(argument));
        if (QProcess::startDetached(program, arguments)) return;
    }
    workspace.openUrlReportingFailure(QUrl(QString::fromLatin1(schedulerPrintersPage)), std::move(failed));
}

}  // namespace pavlune::PrinterRegistration
