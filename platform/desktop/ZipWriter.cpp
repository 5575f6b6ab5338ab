#include "ZipWriter.h"

#include <cerrno>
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
#include "FileRead.h"
#include "FileWrite.h"
#include "UniqueFd.h"
#include "async/RunOnPool.h"

namespace pavlune {

namespace {

// Far above any log file; keeps a runaway file from taking the memory.
constexpr std::size_t maxFileBytes = 256u << 20;

// libzip, loaded when the first archive is written rather than with the program: it and the
// libcrypto it brings are bound in full at load, which the tray's start need not pay for.
// The headers still declare every function, so decltype keeps each call checked. One list names
// the functions, for the members and for their lookup alike.
#define PAVLUNE_ZIP_FUNCTIONS(X)                                                                      \
    X(open) X(close) X(discard) X(dir_add) X(file_add) X(source_buffer) X(source_free) X(get_error) \
    X(error_init_with_code) X(error_fini) X(error_strerror) X(set_file_compression) X(file_set_mtime) \
    X(file_set_external_attributes)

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

void ZipWriter::addFileFrom(std::string name, std::filesystem::path source) {
    entries_.push_back({std::move(name), false, {}, std::move(source)});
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
        int code = 0;
        std::unique_ptr<zip_t, ArchiveCloser> archive(zip.open(temporary.c_str(), ZIP_TRUNCATE, &code), ArchiveCloser{zip.discard});
        if (!archive) {
            zip_error_t error;
            zip.error_init_with_code(&error, code);
            const std::string reason = zip.error_strerror(&error);
            zip.error_fini(&error);
            throw std::runtime_error("cannot create the archive: " + reason);
        }
        // Bytes read from files live until the archive is closed.
        std::vector<std::string> readBytes;
        readBytes.reserve(entries_.size());
        const std::time_t now = std::time(nullptr);
        for (const Entry& entry : entries_) {
            zip_int64_t index;
            if (entry.folder) {
                index = zip.dir_add(archive.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                const std::string* bytes = &entry.bytes;
                if (!entry.source.empty()) {
                    UniqueFd file(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                    if (!file) throw SystemError(errno, "cannot read " + entry.name);
                    readBytes.push_back(readAll(file.get(), maxFileBytes, entry.name));
                    bytes = &readBytes.back();
                }
                zip_source_t* source = zip.source_buffer(archive.get(), bytes->data(), bytes->size(), 0);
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
