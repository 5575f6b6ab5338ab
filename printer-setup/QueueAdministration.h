#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// The tool's two ways of changing CUPS: the queue tool for the queue itself, and the CUPS library
// for the device URI, which carries the daemon's credentials and so never goes on a command line.
class QueueAdministration {
public:
    virtual ~QueueAdministration() = default;

    // Runs the queue tool with these arguments; its exit status, or -1 when it cannot be started.
    virtual int runLpadmin(const std::vector<std::string>& arguments) = 0;

    struct Result {
        int status = 0;         // the scheduler's IPP status; up to 0x01FF is success
        std::string errorText;  // the library's last error text, empty when it has none
    };
    // Sets the queue's "device-uri" with a CUPS-Add-Modify-Printer request.
    virtual Result setDeviceURI(std::string_view queueName, const std::string& deviceURI) = 0;
};

}  // namespace pavlune
