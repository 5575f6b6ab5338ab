#include "ZipWriter.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "UniqueFd.h"

namespace pavlune {

namespace {

// Far above any log file; keeps a runaway file from taking the memory.
constexpr std::size_t maxFileBytes = 256u << 20;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
[[noreturn]] void fail(zip_error_t* error, const std::string& what) {
    throw std::runtime_error(what + ": " + zip_error_strerror(error));
}

}  // namespace

void ZipWriter::addFolder(std::string name) { entries_.push_back({std::move(name), true, {}, {}}); }

void ZipWriter::addFile(std::string name, std::string bytes) {
    entries_.push_back({std::move(name), false, std::move(bytes), {}});
}

void ZipWriter::addFileFrom(std::string name, std::filesystem::path source) {
    entries_.push_back({std::move(name), false, {}, std::move(source)});
}

void ZipWriter::writeTo(const std::filesystem::path& destination) const {
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) throw SystemError(EISDIR, "the destination is a folder");

    // mkstemp makes the file 0600 before a byte is in it; libzip writes beside it and renames over
    // it, keeping that mode.
    std::string temporary = destination.string() + ".XXXXXX";
    {
        UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd) throw SystemError(errno, "cannot create the archive file");
    }
    try {
        int code = 0;
        std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(temporary.c_str(), ZIP_TRUNCATE, &code));
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            fail(&error, "cannot create the archive");
        }
        // Bytes read from files live until the archive is closed.
        std::vector<std::string> readBytes;
        readBytes.reserve(entries_.size());
        const std::time_t now = std::time(nullptr);
        for (const Entry& entry : entries_) {
            zip_int64_t index;
            if (entry.folder) {
                index = zip_dir_add(archive.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                const std::string* bytes = &entry.bytes;
                if (!entry.source.empty()) {
                    UniqueFd file(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                    if (!file) throw SystemError(errno, "cannot read " + entry.name);
                    readBytes.push_back(readAll(file.get(), maxFileBytes, entry.name));
                    bytes = &readBytes.back();
                }
                zip_source_t* source = zip_source_buffer(archive.get(), bytes->data(), bytes->size(), 0);
                if (source == nullptr) fail(zip_get_error(archive.get()), "cannot add " + entry.name);
                index = zip_file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
                if (index < 0) zip_source_free(source);
                // libzip's default is the slowest level; zlib's own default is what zip uses.
                if (index >= 0 &&
                    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
                    fail(zip_get_error(archive.get()), "cannot add " + entry.name);
                }
            }
            if (index < 0) fail(zip_get_error(archive.get()), "cannot add " + entry.name);
            const zip_uint32_t mode = entry.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
            zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
            zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), now, 0);
        }
        if (zip_close(archive.get()) != 0) fail(zip_get_error(archive.get()), "cannot write the archive");
        (void)archive.release();

        UniqueFd written(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!written || ::fsync(written.get()) != 0) throw SystemError(errno, "cannot write the archive");

        if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) throw SystemError(EISDIR, "the destination is a folder");
        if (::rename(temporary.c_str(), destination.c_str()) != 0) throw SystemError(errno, "cannot put the archive in place");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolderOf(destination);
}

QCoro::Task<> ZipWriter::write(std::filesystem::path destination) const {
    // Built before the await: GCC 12 mishandles a lambda inside a co_await expression.
    auto job = [this, destination] {
        try {
            writeTo(destination);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> done = QtConcurrent::run(std::move(job));
    const std::exception_ptr failure = co_await done;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pavlune
