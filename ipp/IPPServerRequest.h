#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "IPPMessage.h"

namespace pavlune {

// One decoded IPP request as the server hands it to its handler.
struct IPPServerRequest {
    IPPMessage message;
    // The uploaded document (a file in the incoming folder, possibly empty) when the handler
    // accepts a document for the operation; none otherwise.
    std::optional<std::filesystem::path> documentURL;
    // The user of the accepted Basic credentials when the operation required them.
    std::optional<std::string> authenticatedUser;
};

}  // namespace pavlune
