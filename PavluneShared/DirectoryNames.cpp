/*
 * Lists a folder through a stream opened on a duplicated descriptor, and closes that stream before
 * it reports a failed read.
 */
#include "DirectoryNames.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "Error.h"

namespace pavlune {

std::vector<std::string> directoryNames(int directoryFd) {
    const int copy = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw SystemError(errno, "list folder");
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
        // Saved first, since close may overwrite errno. Once fdopendir succeeds, the stream owns
        // the copy and closedir closes it.
        const int e = errno;
        ::close(copy);
        throw SystemError(e, "list folder");
    }
    ::rewinddir(directory);  // the duplicate shares its position with the original
    std::vector<std::string> names;
    int failure = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; errno, cleared before each call,
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(directory);
    if (failure != 0) throw SystemError(failure, "list folder");
    return names;
}

}  // namespace pavlune
