#pragma once

#include <string>

#include "Error.h"

namespace pavlune {

// How a call to the printer daemon fails, besides the decoding and file-system errors that pass
// through unchanged. The text shown to the user depends only on the case; the detail is for the
// log and for the caller, never part of the description.
class DaemonClientError : public Error {
public:
    enum class Kind {
        unavailable = 1,      // the daemon could not be reached, or the link ended during the call
        documentUnavailable,  // the daemon sent no document for the job
    };

    static DaemonClientError unavailable(std::string detail);
    static DaemonClientError documentUnavailable(std::string detail);

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

    // The localised text of the case, looked up in the current language.
    std::string errorDescription() const;

    bool operator==(const DaemonClientError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    DaemonClientError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
};

}  // namespace pavlune
