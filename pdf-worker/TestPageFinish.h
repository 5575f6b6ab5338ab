#pragma once

#include <string>

namespace pavlune::worker {

// The test page as it is printed: the first page's boxes set to A4 in exact points
// (595.28 x 841.89) and no document information. Throws std::runtime_error on a PDF it cannot read.
std::string finishTestPage(const std::string& pdf);

}  // namespace pavlune::worker
