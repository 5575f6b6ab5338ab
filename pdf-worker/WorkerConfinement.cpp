#include "WorkerConfinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <QImageReader>
#include <QLibraryInfo>
#include <QPdfDocument>

#include "Error.h"
#include "UniqueFd.h"

// Rights of later ABIs than the build machine's header may know.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace pavlune::worker {

namespace {

namespace fs = std::filesystem;

// Every file-system right the kernel's ABI knows, so that each one is denied unless a rule grants it.
std::uint64_t handledRights(int abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                           LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                           LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

int landlockAbi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

void allowReading(int ruleset, const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) return;  // not on this system
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    landlock_path_beneath_attr rule{};
    // A rule on a single file may only carry the rights a file has.
    rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (S_ISDIR(st.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
    rule.parent_fd = fd.get();
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
        throw SystemError(errno, "landlock rule " + path.string());
    }
}

void restrictPaths(int abi) {
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handledRights(abi);
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (!ruleset) throw SystemError(errno, "landlock ruleset");
    for (const fs::path& path : readablePaths()) allowReading(ruleset.get(), path);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) throw SystemError(errno, "landlock restrict");
}

// New sockets, connections, other programs and tracing are refused with EPERM rather than a kill:
// a library that tries one fails that step and the request is still answered. io_uring would
// reach sockets without these calls.
void filterSystemCalls() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) throw SystemError(ENOMEM, "seccomp");
    int rc = 0;
    for (const char* name : {"socket", "socketpair", "connect", "execve", "execveat", "ptrace", "io_uring_setup"}) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) continue;  // not a call on this architecture
        rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
        if (rc != 0) break;
    }
    if (rc == 0) rc = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (rc != 0) throw SystemError(-rc, "seccomp");
}

// What would otherwise be loaded on the first request, while the libraries' folders are still
// open to everything: the image-format plugins and the PDF renderer's library state.
void preload() {
    (void)QImageReader::supportedImageFormats();
    QPdfDocument warm(nullptr);
}

void addUnder(std::vector<fs::path>& paths, const char* variable, const char* fallbackUnderHome, const char* below) {
    const char* value = std::getenv(variable);
    fs::path base;
    if (value != nullptr && value[0] == '/') {
        base = value;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = fs::path(home) / fallbackUnderHome;
    } else {
        return;
    }
    paths.push_back(base / below);
}

}  // namespace

std::vector<fs::path> readablePaths() {
    std::vector<fs::path> paths = {
        // Libraries (a plugin or a character-set module may still be loaded) and the loader's cache.
        "/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib", "/lib64", "/etc/ld.so.cache",
        fs::path(QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString()),
        fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()),
        // Fonts for the pages that do not embed theirs, and fontconfig's configuration and caches.
        "/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/X11/fonts", "/etc/fonts", "/var/cache/fontconfig",
    };
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') paths.push_back(fs::path(home) / ".fonts");
    addUnder(paths, "XDG_DATA_HOME", ".local/share", "fonts");
    addUnder(paths, "XDG_CONFIG_HOME", ".config", "fontconfig");
    addUnder(paths, "XDG_CACHE_HOME", ".cache", "fontconfig");
    return paths;
}

Confinement confine() {
    preload();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) throw SystemError(errno, "no new privileges");
    Confinement done;
    done.landlockAbi = landlockAbi();
    if (done.landlockAbi > 0) {
        restrictPaths(done.landlockAbi);
    } else {
        done.landlockMissing = errno == ENOSYS ? "the kernel has no Landlock" : "Landlock is disabled";
    }
    filterSystemCalls();
    return done;
}

}  // namespace pavlune::worker
