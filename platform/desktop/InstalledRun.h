#pragma once

#include <filesystem>

namespace pavlune::InstalledRun {

// Whether this program runs from an installation: it lies in "<dir>/bin" beside
// "<dir>/share/pavlune". A DESTDIR-staged installation counts; a build tree does not. Services
// that belong to the installed application (notifications, reporting) do nothing otherwise.
bool isInstalled();
// The same test for any program path; symbolic links to the program are followed.
bool isInstalledProgram(const std::filesystem::path& program);

}  // namespace pavlune::InstalledRun
