#pragma once

#include <string>

#include "Json.h"

namespace pavlune::worker {

struct Answer {
    Json header;
    std::string image;  // raw bytes, sent as a second frame
};

// One request of PdfWorkerProtocol. Failures of the PDF are answered as {"error": ...};
// std::bad_alloc is left to the caller.
Answer handle(const Json& request);

}  // namespace pavlune::worker
