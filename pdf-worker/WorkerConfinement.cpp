#include "WorkerConfinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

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
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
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

// The ruleset's attributes as the kernel's ABI 6 has them; older headers know the first only.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// The paths; from ABI 6 on also signals to processes outside the domain and abstract Unix
// sockets bound outside it.
void landlock(int abi) {
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledRights(abi);
    std::size_t size = offsetof(RulesetAttributes, handledAccessNet);
    if (abi >= 6) {
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size = sizeof attributes;
    }
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (!ruleset) throw SystemError(errno, "landlock ruleset");
    for (const fs::path& path : readablePaths()) allowReading(ruleset.get(), path);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) throw SystemError(errno, "landlock restrict");
}

// The calls the worker makes once it is confined, while it counts, packages, renders, exports and
// finishes pages, hostile files among them, in the optimised and the sanitised build (traced).
// Anything else is refused with EPERM rather than a kill: a library that tries one fails that
// step and the request is still answered.
constexpr const char* allowedCalls[] = {
    // Memory.
    "brk", "mmap", "munmap", "mprotect", "madvise",
    // Descriptors it was handed or opens: the channel, the request's files, fonts (which paths is
    // Landlock's part), a package's pages kept in memory.
    "read", "pread64", "write", "lseek", "fsync", "close", "fcntl", "openat", "open", "newfstatat", "getdents64",
    "memfd_create", "recvmsg", "sendto",
    // Threads of the renderer's and Qt's pools and their waits.
    "futex", "eventfd2", "set_robust_list", "rseq", "sched_getaffinity", "exit", "exit_group",
    // Signal masks and handlers; its CPU allowance; its own ids; the machine's memory size.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall", "getrusage", "prlimit64",
    "getpid", "gettid", "sysinfo",
    // The sanitised build's memory checks (its watcher thread and its reports).
    "nanosleep", "pipe2",
};

void allow(scmp_filter_ctx filter, const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int call = ::seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return;  // not a call of this architecture
    const int rc = ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(conditions.size()),
                                            conditions.begin());
    if (rc != 0) throw SystemError(-rc, std::string("seccomp rule ") + name);
}

void filterSystemCalls() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) throw SystemError(ENOMEM, "seccomp");
    struct Release {
        scmp_filter_ctx filter;
        ~Release() { ::seccomp_release(filter); }
    } release{filter};
    // A call through another ABI (32-bit, x32) is not what the numbers below describe: the process
    // ends. Every thread gets the filter, should a library have started one.
    int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    if (rc == 0) rc = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    if (rc != 0) throw SystemError(-rc, "seccomp attributes");
    for (const char* name : allowedCalls) allow(filter, name);
    // Threads only: no new process, no namespace. clone3's flags are out of a filter's reach: it
    // is unknown here, and the C library falls back to clone.
    constexpr std::uint64_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                         CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;
    allow(filter, "clone", {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD | namespaces, CLONE_THREAD)});
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (rc != 0) throw SystemError(-rc, "seccomp rule clone3");
    // Signals to itself only (abort), by the process id it has now: it starts no other.
    allow(filter, "tgkill", {SCMP_A0_32(SCMP_CMP_EQ, static_cast<std::uint32_t>(::getpid()))});
    // Of prctl, a thread's name only: no way back to being dumpable or traceable.
    allow(filter, "prctl", {SCMP_A0_32(SCMP_CMP_EQ, PR_SET_NAME)});
    rc = ::seccomp_load(filter);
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
    if (done.landlockAbi == 0) {
        done.unconfined = errno == ENOSYS ? "paths, signals and abstract sockets: the kernel has no Landlock"
                                          : "paths, signals and abstract sockets: Landlock is disabled";
    } else {
        landlock(done.landlockAbi);
        if (done.landlockAbi < 6) {
            done.unconfined = "signals and abstract sockets: Landlock " + std::to_string(done.landlockAbi) +
                              " has no scopes";
        }
    }
    filterSystemCalls();
    return done;
}

}  // namespace pavlune::worker
