#include "guide/PrintSample.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "Error.h"
#include "FileWrite.h"
#include "Localization.h"
#include "SecureRandom.h"
#include "UniqueFd.h"
#include "settings/ApplicationFolders.h"

namespace pavlune {

namespace {

// Full-width brackets in the second line, ASCII ones in the third.
constexpr std::array<std::string_view, 4> lines = {
    "これはパヴルンの印刷サンプルです。\n\n",
    "メニューから［ファイル］→［印刷］を選び、\n",
    "プリンターが [パヴルン 仮想プリンター] になっていることを確認して印刷してください。\n\n",
    "iPhone / iPadに表示されたら、赤ペンで自由に手書きしてみましょう。\n",
};

UniqueFd openOwnFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError(errno, "mkdir " + folder.string());
    struct stat named {};
    if (::lstat(folder.c_str(), &named) != 0) throw SystemError(errno, "lstat " + folder.string());
    if (!S_ISDIR(named.st_mode)) throw SystemError(ENOTDIR, folder.string() + " is not a folder of its own");
    if (named.st_uid != ::geteuid()) throw SystemError(EPERM, folder.string() + " belongs to another user");
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw SystemError(errno, "open " + folder.string());
    // The folder opened must be the one checked, not one swapped in between.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) throw SystemError(errno, "fstat " + folder.string());
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || opened.st_uid != ::geteuid())
        throw SystemError(EPERM, folder.string() + " changed while it was opened");
    if ((opened.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        throw SystemError(errno, "chmod " + folder.string());
    return fd;
}

}  // namespace

std::string PrintSample::text(AppLanguage language) {
    std::string out;
    for (std::string_view line : lines)
        out += language == AppLanguage::japanese ? std::string(line) : Localization::lookup(line, AppLanguage::english);
    return out;
}

std::filesystem::path PrintSample::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "Pavlune";
    return ApplicationFolders::cache();
}

std::filesystem::path PrintSample::write(std::string_view text, const std::filesystem::path& folder) {
    const UniqueFd dir = openOwnFolder(folder);
    const std::string name(fileName);
    std::string temporary = ".";
    temporary.append(name).append(".tmp-").append(secureRandomHex(8));
    UniqueFd file(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw SystemError(errno, "create the print sample");
    try {
        if (::fchmod(file.get(), 0600) != 0) throw SystemError(errno, "fchmod");
        writeAll(file.get(), text, "write the print sample");
        if (::fsync(file.get()) != 0) throw SystemError(errno, "fsync");
        if (::close(file.release()) != 0) throw SystemError(errno, "close");
        if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
            throw SystemError(errno, "rename the print sample");
    } catch (...) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        throw;
    }
    ::fsync(dir.get());
    return folder / name;
}

}  // namespace pavlune
