/*
 * Changes print queues by two routes: running lpadmin with the caller's arguments, or sending the
 * scheduler an IPP request that sets a queue's device URI. The second reports its outcome as a
 * status and text taken from the CUPS library.
 */
#include "CupsQueueAdministration.h"

#include <cups/cups.h>

#include "ProgramRunner.h"

namespace pavlune {

int CupsQueueAdministration::runLpadmin(const std::vector<std::string>& arguments) {
    return runProgram("/usr/sbin/lpadmin", arguments);
}

QueueAdministration::Result CupsQueueAdministration::setDeviceURI(std::string_view queueName,
                                                                   const std::string& deviceURI) {
    // The host here is part of the queue's name; CUPS_HTTP_DEFAULT below decides which scheduler
    // gets the request.
    const std::string printerURI = "ipp://localhost/printers/" + std::string(queueName);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceURI.c_str());
    // cupsDoRequest takes the request and frees it.
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));

    Result result;
    // Read the error state before any other CUPS call on this thread can replace it.
    result.status = static_cast<int>(cupsLastError());
    if (const char* text = cupsLastErrorString()) result.errorText = text;
    return result;
}

}  // namespace pavlune
