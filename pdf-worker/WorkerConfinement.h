#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavlune::worker {

// What confine() set up; a step the kernel lacks is reported, not fatal.
struct Confinement {
    int landlockAbi = 0;  // 0: the kernel has no Landlock and paths are not confined
    std::string unconfined;  // what the kernel could not confine and why; empty when nothing
};

// The folders (and single files) the worker may read after it is confined: libraries it may still
// load, fonts and the configuration that names them. Nothing is writable and nothing executable.
std::vector<std::filesystem::path> readablePaths();

// Done once, after the start limits and before the first request is read: no new privileges; a
// system-call filter that allows only the calls the worker's requests make (no sockets, no new
// programs, no signals to other processes, no namespaces, keyrings, tracing or kernel
// programs); and, where the kernel has Landlock, every path but readablePaths() denied, signals
// to processes outside and abstract sockets refused. What a request reads or writes comes as
// descriptors over the channel. Throws SystemError when a step the kernel supports fails.
Confinement confine();

}  // namespace pavlune::worker
