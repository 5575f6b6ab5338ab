#pragma once

#include <string>

#include "Json.h"

namespace pavlune::worker {

struct Answer {
    Json header;
    std::string image;  // raw pixels, sent as a second frame
};

// One request: "count" (pages of a PDF), "package" (the package builder's PDF work in a package
// folder), "render" (a content page for the library), "export" (the library's PDF export),
// "testPage" (the test print's page made exact). Failures of the PDF are answered as
// {"error": ...}; std::bad_alloc is left to the caller.
Answer handle(const Json& request);

}  // namespace pavlune::worker
