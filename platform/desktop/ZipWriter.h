#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune {

// A ZIP archive built in memory entry by entry, then written in one go.
class ZipWriter {
public:
    // A folder entry ("app" becomes "app/"), kept even when nothing goes inside it.
    void addFolder(std::string name);
    void addFile(std::string name, std::string bytes);
    // A file whose bytes are read from `source` when the archive is written (on the pool); a
    // file that cannot be read then fails the write.
    void addFileFrom(std::string name, std::filesystem::path source);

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
        std::filesystem::path source;
    };
    std::vector<Entry> entries_;
};

namespace zip_detail {
// Loads and unloads the ZIP library by `soname` as the first write does, throwing the same
// std::runtime_error (the library, the missing function, the loader's reason). For the tests.
void loadLibrary(const char* soname);
}  // namespace zip_detail

}  // namespace pavlune
