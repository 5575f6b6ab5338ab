#pragma once

#include <string>
#include <vector>

#include "Json.h"
#include "UniqueFd.h"

namespace pavlune::worker {

struct Answer {
    Json header;
    std::string image;  // raw bytes, sent as a second frame
};

// One request of PdfWorkerProtocol with the descriptors that came with it. Failures of the PDF
// are answered as {"error": ...}; std::bad_alloc is left to the caller.
Answer handle(const Json& request, const std::vector<UniqueFd>& descriptors);

}  // namespace pavlune::worker
