#pragma once

// The document service's bodies the document-model tests read; the same files seed the
// document-model fuzz target.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "TestFiles.h"

namespace testing_support {

inline std::filesystem::path documentModelFixture(const std::string& name) {
    const char* source = std::getenv("PAVLUNE_TEST_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("PAVLUNE_TEST_SOURCE_DIR is not set");
    return std::filesystem::path(source) / "core/tests/fixtures/document_model" / name;
}

inline std::string documentModelBody(const std::string& name) {
    const auto path = documentModelFixture(name);
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("no fixture " + path.string());
    return readTextFile(path);
}

}  // namespace testing_support
