#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "savings/SavingsSnapshot.h"

namespace pavlune {

// The page count and creation time of every document of the account, kept in
// "document-page-counts.json" so the savings show at once at launch and without a network:
//   {"pages": {"<id>": <count>, ...}, "created": {"<id>": <seconds>, ...}}
// An older form, a bare object of id to page count, is still read.
//
// The file is read entry by entry: an entry whose key is no 64-bit decimal number or whose
// value is no whole number is left out of the snapshot but kept by `upsert`, so one odd value
// never costs the others. Bytes that are no JSON object (or too many to read) read as empty,
// and the file is first moved aside to "<file>.damaged" so that the next write loses nothing.
//
// One lock serialises every operation of the store, so a read-modify-write never loses a
// concurrent one; any thread may call. Writes are atomic; failures to write or delete are not
// reported.
class PageCountStore {
public:
    static constexpr std::size_t maxFileBytes = 32 * 1024 * 1024;

    explicit PageCountStore(std::filesystem::path file);
    PageCountStore(const PageCountStore&) = delete;
    PageCountStore& operator=(const PageCountStore&) = delete;

    // $XDG_DATA_HOME/Pavlune/document-page-counts.json.
    static std::filesystem::path defaultPath();
    const std::filesystem::path& path() const noexcept { return path_; }

    // A document identifier's text as a number: an optional "+" or "-", then digits only,
    // within 64 bits.
    static std::optional<std::int64_t> parseDocumentID(std::string_view text);

    // The stored counts and times; never fails. Where two keys read as the same number, the
    // plain spelling ("42" over "042" or "+42") wins.
    SavingsSnapshot load();
    // Replaces the whole file (negative counts stored as 0), without reading it.
    void replaceAll(const SavingsSnapshot& snapshot);
    // Records or replaces one document (a count below 1 stored as 0), keeping every other entry.
    void upsert(std::int64_t documentID, std::int64_t pageCount, std::int64_t createdTime);
    // Deletes the file; a missing file is no failure.
    void clear();

private:
    std::filesystem::path path_;
    std::mutex lock_;
};

}  // namespace pavlune
