#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune::worker {

// What confine() set up; a step the kernel lacks is reported, not fatal.
struct Confinement {
    int landlockAbi = 0;  // 0: the kernel has no Landlock and paths are not confined
    std::string landlockMissing;  // why, when landlockAbi is 0
};

// The folders (and single files) the worker may read after it is confined: libraries it may still
// load, fonts and the configuration that names them. Nothing is writable and nothing executable.
std::vector<std::filesystem::path> readablePaths();

// Done once, after the start limits and before the first request is read: no new privileges; a
// system-call filter that refuses new sockets, connections, new programs and tracing; and, where
// the kernel has Landlock, every path but readablePaths() denied. What a request reads or writes
// comes as descriptors over the channel. Throws SystemError when a step the kernel supports fails.
Confinement confine();

}  // namespace pavlune::worker
