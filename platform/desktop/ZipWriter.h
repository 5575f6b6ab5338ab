#pragma once

#include <QCoro/QCoroTask>

#include "UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavlune {

// A ZIP archive built in memory entry by entry, then written in one go.
class ZipWriter {
public:
    // A folder entry ("app" becomes "app/"), kept even when nothing goes inside it.
    void addFolder(std::string name);
    void addFile(std::string name, std::string bytes);
    // A file opened now, never through a link and never waiting on a FIFO, whose bytes are
    // streamed into the archive when it is written (on the pool), in bounded memory. None when
    // it was added; otherwise why it was left out (not a regular file, cannot be opened).
    std::optional<std::string> addFileFrom(std::string name, const std::filesystem::path& source);

    // Writes the archive beside `destination` (owner-only) and renames it over the destination
    // only once it is complete, so a failure leaves whatever was there. A folder at the
    // destination is a failure, never replaced. Throws SystemError or std::runtime_error (also
    // when the ZIP library, loaded at the first write, cannot be loaded).
    void writeTo(const std::filesystem::path& destination) const;
    // The same on the thread pool, awaited.
    QCoro::Task<> write(std::filesystem::path destination) const;

private:
    struct Entry {
        std::string name;
        bool folder = false;
        std::string bytes;
        UniqueFd source;
    };
    std::vector<Entry> entries_;
};

namespace zip_detail {
// Loads and unloads the ZIP library by `soname` as the first write does, throwing the same
// std::runtime_error (the library, the missing function, the loader's reason). For the tests.
void loadLibrary(const char* soname);
}  // namespace zip_detail

}  // namespace pavlune
