#pragma once

// A regular file open for reading, mapped read-only whole. The PDF libraries read a file at many
// scattered offsets, a few bytes at a time; through a mapping each of those reads is a copy in
// memory rather than a seek and a read of the kernel's (a file of 20,000 pages opens in a tenth of
// the CPU time). The file must not be shortened while mapped: the worker's files are its own
// request's, and one cut under it ends the worker with SIGBUS like any other crash.

#include <cstddef>
#include <memory>

namespace pavlune::pdf {

class MappedFile {
public:
    // The file open as `fd` (the descriptor may be closed afterwards). Nothing when it is not a
    // regular file, is empty, or cannot be mapped (its size beyond the address space left): the
    // caller then reads it through the descriptor.
    static std::shared_ptr<const MappedFile> map(int fd);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    std::size_t size_;
};

}  // namespace pavlune::pdf
