#include "ZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zip.h>

#include "AtomicFile.h"
#include "Error.h"
#include "FileWrite.h"
#include "UniqueFd.h"
#include "async/RunOnPool.h"

namespace pavlune {

namespace {

// libzip, loaded when the first archive is written rather than with the program: it and the
// libcrypto it brings are bound in full at load, which the tray's start need not pay for.
// The headers still declare every function, so decltype keeps each call checked. One list names
// the functions, for the members and for their lookup alike.
#define PAVLUNE_ZIP_FUNCTIONS(X)                                                                      \
    X(open) X(close) X(discard) X(dir_add) X(file_add) X(source_buffer) X(source_free) X(get_error) \
    X(error_init_with_code) X(error_fini) X(error_strerror) X(set_file_compression) X(file_set_mtime) \
    X(file_set_external_attributes) X(source_function) X(stat_init)

struct ZipLibrary {
    explicit ZipLibrary(const char* soname) : soname_(soname) {
        handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the ZIP library ") + soname + ": " + ::dlerror());
        try {
#define PAVLUNE_ZIP_RESOLVE(name) name = resolve<decltype(&::zip_##name)>("zip_" #name);
            PAVLUNE_ZIP_FUNCTIONS(PAVLUNE_ZIP_RESOLVE)
#undef PAVLUNE_ZIP_RESOLVE
        } catch (...) {
            ::dlclose(handle_);
            throw;
        }
    }
    ZipLibrary(const ZipLibrary&) = delete;
    ZipLibrary& operator=(const ZipLibrary&) = delete;
    ~ZipLibrary() { ::dlclose(handle_); }

#define PAVLUNE_ZIP_MEMBER(name) decltype(&::zip_##name) name = nullptr;
    PAVLUNE_ZIP_FUNCTIONS(PAVLUNE_ZIP_MEMBER)
#undef PAVLUNE_ZIP_MEMBER

private:
    template <typename Function>
    Function resolve(const char* name) const {
        ::dlerror();
        void* symbol = ::dlsym(handle_, name);
        if (symbol == nullptr) {
            const char* reason = ::dlerror();
            throw std::runtime_error(std::string("the ZIP library ") + soname_ + " has no " + name + ": " +
                                     (reason != nullptr ? reason : "null symbol"));
        }
        return reinterpret_cast<Function>(symbol);
    }

    const char* soname_;
    void* handle_ = nullptr;
};
#undef PAVLUNE_ZIP_FUNCTIONS

// Loaded once, by whichever thread writes first; a load that throws leaves nothing behind and is
// tried again by the next write. Never unloaded: a write on the pool may outlive the statics.
const ZipLibrary& zipLibrary() {
    static const ZipLibrary& library = *new ZipLibrary(PAVLUNE_LIBZIP_SONAME);
    return library;
}

struct ArchiveCloser {
    decltype(&::zip_discard) discard;
    void operator()(zip_t* archive) const { discard(archive); }
};

// A file's bytes for libzip, read as it compresses them: as many as the file held when the
// archive's writing began (one that shrinks meanwhile ends early).
struct FileSource {
    const ZipLibrary* zip;
    int fd;
    zip_uint64_t size;
    zip_uint64_t offset = 0;
    int zipError = ZIP_ER_OK;
    int systemError = 0;

    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<FileSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t wanted = std::min(length, self->size - self->offset);
            if (wanted == 0) return 0;
            ssize_t got;
            do {
                got = ::pread(self->fd, data, wanted, static_cast<off_t>(self->offset));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                self->zipError = ZIP_ER_READ;
                self->systemError = errno;
                return -1;
            }
            self->offset += static_cast<zip_uint64_t>(got);
            return got;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                self->zipError = ZIP_ER_INVAL;
                return -1;
            }
            auto* stat = static_cast<zip_stat_t*>(data);
            self->zip->stat_init(stat);
            stat->valid |= ZIP_STAT_SIZE;
            stat->size = self->size;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            const int pair[2] = {self->zipError, self->systemError};
            if (length < sizeof(pair)) return -1;
            std::memcpy(data, pair, sizeof(pair));
            return sizeof(pair);
        }
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            self->zipError = ZIP_ER_OPNOTSUPP;
            self->systemError = 0;
            return -1;
        }
    }
};

[[noreturn]] void fail(const ZipLibrary& zip, zip_error_t* error, const std::string& what) {
    throw std::runtime_error(what + ": " + zip.error_strerror(error));
}

}  // namespace

namespace zip_detail {
void loadLibrary(const char* soname) { ZipLibrary library(soname); }
}  // namespace zip_detail

void ZipWriter::addFolder(std::string name) { entries_.push_back({std::move(name), true, {}, {}}); }

void ZipWriter::addFile(std::string name, std::string bytes) {
    entries_.push_back({std::move(name), false, std::move(bytes), {}});
}

std::optional<std::string> ZipWriter::addFileFrom(std::string name, const std::filesystem::path& source) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ELOOP ? "a symbolic link" : "cannot be opened: " + std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return "cannot be read: " + std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    entries_.push_back({std::move(name), false, {}, std::move(fd)});
    return std::nullopt;
}

void ZipWriter::writeTo(const std::filesystem::path& destination) const {
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) throw SystemError(EISDIR, "the destination is a folder");
    // Before any file is made, so a library that cannot be loaded leaves nothing behind.
    const ZipLibrary& zip = zipLibrary();

    // mkstemp makes the file 0600 before a byte is in it; libzip writes beside it and renames over
    // it, keeping that mode.
    std::string temporary = destination.string() + ".XXXXXX";
    {
        UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd) throw SystemError(errno, "cannot create the archive file");
    }
    try {
        // Read by libzip until the archive is closed or discarded, so they outlive it.
        std::vector<std::unique_ptr<FileSource>> files;
        int code = 0;
        std::unique_ptr<zip_t, ArchiveCloser> archive(zip.open(temporary.c_str(), ZIP_TRUNCATE, &code), ArchiveCloser{zip.discard});
        if (!archive) {
            zip_error_t error;
            zip.error_init_with_code(&error, code);
            const std::string reason = zip.error_strerror(&error);
            zip.error_fini(&error);
            throw std::runtime_error("cannot create the archive: " + reason);
        }
        const std::time_t now = std::time(nullptr);
        for (const Entry& entry : entries_) {
            zip_int64_t index;
            if (entry.folder) {
                index = zip.dir_add(archive.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t* source;
                if (entry.source) {
                    struct stat info {};
                    if (::fstat(entry.source.get(), &info) != 0) throw SystemError(errno, "cannot read " + entry.name);
                    files.push_back(std::make_unique<FileSource>(
                        FileSource{&zip, entry.source.get(), static_cast<zip_uint64_t>(info.st_size)}));
                    source = zip.source_function(archive.get(), &FileSource::call, files.back().get());
                } else {
                    source = zip.source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0);
                }
                if (source == nullptr) fail(zip, zip.get_error(archive.get()), "cannot add " + entry.name);
                index = zip.file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
                if (index < 0) zip.source_free(source);
                // libzip's default is the slowest level; zlib's own default is what zip uses.
                if (index >= 0 &&
                    zip.set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
                    fail(zip, zip.get_error(archive.get()), "cannot add " + entry.name);
                }
            }
            if (index < 0) fail(zip, zip.get_error(archive.get()), "cannot add " + entry.name);
            const zip_uint32_t mode = entry.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
            zip.file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
            zip.file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), now, 0);
        }
        if (zip.close(archive.get()) != 0) fail(zip, zip.get_error(archive.get()), "cannot write the archive");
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
    std::function<void()> job = [this, destination] { writeTo(destination); };
    co_await runOnPool(std::move(job));
}

}  // namespace pavlune
