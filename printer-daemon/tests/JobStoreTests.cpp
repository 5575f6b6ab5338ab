#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "Error.h"
#include "JobStore.h"
#include "PathSafety.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t alice = 501;
constexpr std::uint32_t bob = 502;
constexpr seconds week{604800};

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes `file` impossible to delete for this process, or says it cannot: root is stopped only by
// the immutable flag (where the file system has it), anybody else by a read-only folder.
// Returns the step that undoes it, or none.
std::optional<std::function<void()>> makeUndeletable(const fs::path& file) {
    if (::geteuid() != 0) {
        const fs::path folder = file.parent_path();
        if (::chmod(folder.c_str(), 0500) != 0) return std::nullopt;
        return [folder] { ::chmod(folder.c_str(), 0700); };
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    int flags = 0;
    const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!set) return std::nullopt;
    return [file] {
        const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int current = 0;
        if (again >= 0 && ::ioctl(again, FS_IOC_GETFLAGS, &current) == 0) {
            current &= ~FS_IMMUTABLE_FL;
            ::ioctl(again, FS_IOC_SETFLAGS, &current);
        }
        if (again >= 0) ::close(again);
    };
}

// Leaves this process exactly `free` descriptors until destroyed (the soft limit lowered for the
// while, the rest held open), so that the open after those fails with EMFILE.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int free) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(highest);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        for (int i = 0; i < free && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (const int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved_{};
    std::vector<int> held_;
};

class JobStoreTest : public ::testing::Test {
protected:
    JobStoreTest() : log(folder.path() / "Logs"), store(root, log, [this] { return now; }) {
        store.prepare();
        fs::create_directory(store.incomingDirectory());
    }

    // An upload as the IPP server leaves it in ".incoming".
    fs::path upload(const std::string& bytes = "%PDF-1.7 test document") {
        const fs::path path = store.incomingDirectory() / ("incoming-" + std::to_string(++uploads) + ".dat");
        writeFile(path, bytes, 0600);
        return path;
    }

    ReceivedJob storeJob(std::uint32_t uid = alice, const std::string& bytes = "%PDF-1.7 test document") {
        return store.store(upload(bytes), 7, "Quarterly report", "alice", uid);
    }

    std::string logText() const { return readTextFile(folder.path() / "Logs" / "printerd.log"); }

    // The names in the spool other than ".incoming".
    std::vector<std::string> jobFolders() const {
        auto names = entries(root);
        std::erase(names, ".incoming");
        return names;
    }

    TestFolder folder;
    fs::path root = folder.path() / "Spool";
    system_clock::time_point now = sys_days{2026y / March / 1} + 9h + 15min + 7s;
    DiagnosticLog log;
    JobStore store;
    int uploads = 0;
};

TEST_F(JobStoreTest, StoreMovesTheUploadBesideItsRecord) {
    const std::string bytes = "%PDF-1.7 twenty-nine bytes ok";
    const fs::path source = upload(bytes);
    const ReceivedJob job = store.store(source, 41, "Quarterly report", "alice", alice);

    EXPECT_TRUE(isLowercaseUUID(job.id)) << job.id;
    EXPECT_EQ(job.ippJobID, 41);
    EXPECT_EQ(job.title, "Quarterly report");
    EXPECT_EQ(job.userName, "alice");
    EXPECT_EQ(job.uid, alice);
    EXPECT_EQ(job.receivedAt, now);
    EXPECT_EQ(job.documentBytes, static_cast<std::int64_t>(bytes.size()));

    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readTextFile(root / job.id / "document.pdf"), bytes);
    EXPECT_EQ(ReceivedJob::decode(readTextFile(root / job.id / "job.json")), job);
    EXPECT_EQ(entries(root / job.id), (std::vector<std::string>{"document.pdf", "job.json"}));
}

TEST_F(JobStoreTest, EveryJobGetsItsOwnId) {
    const ReceivedJob first = storeJob();
    const ReceivedJob second = storeJob();
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(jobFolders().size(), 2u);
}

TEST_F(JobStoreTest, AnEmptyDocumentIsStoredWithZeroBytes) {
    const ReceivedJob job = storeJob(alice, "");
    EXPECT_EQ(job.documentBytes, 0);
    EXPECT_TRUE(fs::exists(root / job.id / "document.pdf"));
}

TEST(JobStoreModesTest, FoldersAre0700AndFiles0600WhateverTheUmask) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    const fs::path root = folder.path() / "support" / "Spool";
    JobStore store(root, log);

    const mode_t saved = ::umask(0);
    store.prepare();
    const fs::path source = folder.path() / "upload.dat";
    writeFile(source, "%PDF", 0666);
    const ReceivedJob job = store.store(source, 1, "t", "u", alice);
    ::umask(saved);

    EXPECT_EQ(modeOf(folder.path() / "support"), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / job.id), 0700u);
    EXPECT_EQ(modeOf(root / job.id / "document.pdf"), 0600u);
    EXPECT_EQ(modeOf(root / job.id / "job.json"), 0600u);
}

TEST(JobStorePrepareTest, NarrowsAnExistingSpool) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    const fs::path root = folder.path() / "Spool";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    JobStore(root, log).prepare();
    EXPECT_EQ(modeOf(root), 0700u);
}

TEST(JobStorePrepareTest, RefusesASymbolicLinkAsTheSpool) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    const fs::path elsewhere = folder.path() / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    fs::create_directory_symlink(elsewhere, folder.path() / "Spool");
    EXPECT_THROW(JobStore(folder.path() / "Spool", log).prepare(), SystemError);
    EXPECT_EQ(modeOf(elsewhere), 0755u);
}

TEST(JobStorePrepareTest, FailsWhenTheSpoolCannotBeMade) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    writeFile(folder.path() / "file", "not a folder");
    EXPECT_THROW(JobStore(folder.path() / "file" / "Spool", log).prepare(), SystemError);
}

TEST_F(JobStoreTest, PendingJobsAreTheUsersOwnOldestFirst) {
    now += 10s;
    const ReceivedJob newer = storeJob();
    now -= 5s;
    const ReceivedJob others = storeJob(bob);
    now -= 1s;
    const ReceivedJob older = storeJob();

    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{older, newer}));
    EXPECT_EQ(store.pendingJobs(bob), (std::vector<ReceivedJob>{others}));
    EXPECT_TRUE(store.pendingJobs(503).empty());
}

TEST(JobStoreListingTest, AMissingSpoolHasNoJobs) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    JobStore store(folder.path() / "Spool", log);
    EXPECT_TRUE(store.pendingJobs(alice).empty());
    store.purge(week);  // nothing to do, and no failure
    EXPECT_FALSE(fs::exists(folder.path() / "Spool"));
}

TEST_F(JobStoreTest, ListingsSkipWhatIsNotAReadableJob) {
    const ReceivedJob job = storeJob();
    const std::string record = readTextFile(root / job.id / "job.json");

    // A copy of a good record under names that are not the store's ids, or behind a link.
    const fs::path upper = root / "0F0E7B54-4A8C-4F5E-9A55-1D3A6C0B7E21";
    fs::create_directory(upper);
    writeFile(upper / "job.json", record);
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "job.json", record);
    fs::create_directory_symlink(outside, root / "5b1f7c7e-8d7a-4b8e-9c1d-2e3f4a5b6c7d");
    // Folders of the right name without a usable record.
    fs::create_directory(root / "11111111-2222-4333-8444-555555555555");
    writeFile(root / "11111111-2222-4333-8444-555555555555" / "document.pdf", "%PDF");
    fs::create_directory(root / "22222222-2222-4333-8444-555555555555");
    writeFile(root / "22222222-2222-4333-8444-555555555555" / "job.json", "{\"id\":1}");
    writeFile(root / "33333333-2222-4333-8444-555555555555", record);  // a file, not a folder

    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{job}));
}

TEST_F(JobStoreTest, OpenDocumentGivesAReadOnlyDescriptorOfTheUsersJob) {
    const ReceivedJob job = storeJob(alice, "%PDF-1.7 body");
    const UniqueFd fd = store.openDocument(job.id, alice);
    ASSERT_TRUE(fd);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(readToEnd(fd.get()), "%PDF-1.7 body");

    EXPECT_FALSE(store.openDocument(job.id, bob));
}

TEST_F(JobStoreTest, IdsNotInTheStoresFormNameNoJob) {
    const ReceivedJob job = storeJob();
    std::string upper = job.id;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string ids[] = {
        "",
        ".",
        "..",
        ".incoming",
        "../Spool/" + job.id,
        job.id + "/",
        job.id + "/../" + job.id,
        "/" + job.id,
        upper,
        job.id.substr(0, 35),
        job.id + "0",
        " " + job.id.substr(1),
        std::string(job.id).replace(8, 1, "/"),
        std::string(job.id.substr(0, 35)) + std::string(1, '\0'),
    };
    for (const std::string& id : ids) {
        EXPECT_FALSE(store.openDocument(id, alice)) << id;
        EXPECT_FALSE(store.remove(id, alice)) << id;
    }
    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{job}));
}

TEST_F(JobStoreTest, OpenDocumentRefusesWhatIsNotAPlainFile) {
    const fs::path secret = folder.path() / "secret.txt";
    writeFile(secret, "not for the application");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"symbolic link", [&](const fs::path& p) { fs::create_symlink(secret, p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"nothing", [](const fs::path&) {}},
    };
    for (const Case& c : cases) {
        const ReceivedJob job = storeJob();
        const fs::path document = root / job.id / "document.pdf";
        fs::remove(document);
        c.plant(document);
        EXPECT_THROW(store.openDocument(job.id, alice), SystemError) << c.what;
        // The job is still the user's to remove.
        EXPECT_TRUE(store.remove(job.id, alice)) << c.what;
    }
    EXPECT_EQ(readTextFile(secret), "not for the application");
}

TEST_F(JobStoreTest, AJobFolderThatIsALinkIsNeverFollowed) {
    const ReceivedJob job = storeJob();
    const fs::path outside = folder.path() / "outside";
    fs::rename(root / job.id, outside);
    fs::create_directory_symlink(outside, root / job.id);

    EXPECT_TRUE(store.pendingJobs(alice).empty());
    EXPECT_FALSE(store.openDocument(job.id, alice));
    EXPECT_FALSE(store.remove(job.id, alice));
    store.purge(week);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / job.id)));
    EXPECT_EQ(entries(outside), (std::vector<std::string>{"document.pdf", "job.json"}));
}

TEST_F(JobStoreTest, RemoveDeletesOnlyTheUsersJobOnce) {
    const ReceivedJob job = storeJob();
    EXPECT_FALSE(store.remove(job.id, bob));
    EXPECT_TRUE(fs::exists(root / job.id / "document.pdf"));
    EXPECT_TRUE(store.remove(job.id, alice));
    EXPECT_FALSE(fs::exists(root / job.id));
    EXPECT_FALSE(store.remove(job.id, alice));
    EXPECT_THAT(logText(), Not(HasSubstr("Failed to remove job")));
}

TEST_F(JobStoreTest, AFailedRemovalIsLoggedAndThrown) {
    const ReceivedJob job = storeJob();
    const auto undo = makeUndeletable(root / job.id / "document.pdf");
    if (!undo) GTEST_SKIP() << "cannot make a file undeletable here";
    // Thrown, not false: false says the job is not there, and the caller would forget it.
    EXPECT_THROW(store.remove(job.id, alice), SystemError);
    (*undo)();
    EXPECT_THAT(logText(), HasSubstr("Failed to remove job " + job.id + "\n  error: "));
}

// Out of descriptors at the spool, at the job's folder and at its record: the listing fails
// rather than come back short, a removal fails rather than say "no such job", and a purge takes
// nothing for broken.
TEST_F(JobStoreTest, WithoutDescriptorsEveryStepFailsAndNothingIsLost) {
    const ReceivedJob job = storeJob();
    for (const int free : {0, 1, 2}) {
        SCOPED_TRACE("free descriptors: " + std::to_string(free));
        std::optional<SystemError> listing, removal;
        {
            DescriptorsUsedUp used(free);
            try {
                store.pendingJobs(alice);
            } catch (const SystemError& error) {
                listing = error;
            }
            try {
                store.remove(job.id, alice);
            } catch (const SystemError& error) {
                removal = error;
            }
            store.purge(week);  // the job is not expired: only as broken could it go
        }
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->errnoValue(), EMFILE);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->errnoValue(), EMFILE);
        EXPECT_EQ(store.pendingJobs(alice), std::vector<ReceivedJob>{job});
    }
    EXPECT_THAT(logText(), Not(HasSubstr("Purging")));
    EXPECT_TRUE(store.remove(job.id, alice));
}

TEST_F(JobStoreTest, AFailedMoveLeavesNoFolder) {
    EXPECT_THROW(store.store(store.incomingDirectory() / "gone.dat", 1, "t", "alice", alice), SystemError);
    EXPECT_TRUE(jobFolders().empty());
}

TEST_F(JobStoreTest, AFailureAfterTheMoveLeavesNoFolder) {
    JobStore failing(root, log, []() -> system_clock::time_point { throw std::runtime_error("clock failed"); });
    EXPECT_THROW(failing.store(upload(), 1, "t", "alice", alice), std::runtime_error);
    EXPECT_TRUE(jobFolders().empty());
}

TEST_F(JobStoreTest, AJobBeingStoredIsSeenByNoOneAndTheLockIsFreeMeanwhile) {
    // The clock is read between the document's sync and the record's, on the storing thread: had
    // the store kept its lock, these calls would deadlock.
    std::vector<std::string> namesWhileStoring;
    std::size_t listedWhileStoring = 99;
    JobStore* self = nullptr;
    bool inside = false;
    JobStore watched(root, log, [&] {
        if (std::exchange(inside, true)) return now;  // the purge below reads the clock too
        listedWhileStoring = self->pendingJobs(alice).size();
        self->purge(seconds(0));  // anything but a job in progress would go
        namesWhileStoring = jobFolders();
        return now;
    });
    self = &watched;
    const ReceivedJob job = watched.store(upload(), 1, "t", "alice", alice);
    EXPECT_EQ(listedWhileStoring, 0u);
    ASSERT_EQ(namesWhileStoring.size(), 1u);
    EXPECT_EQ(namesWhileStoring[0], ".storing-" + job.id) << "the job waits under a name that is no job's";
    EXPECT_THAT(logText(), Not(HasSubstr("Purging")));
    // Then it is there whole, under its own name.
    EXPECT_EQ(jobFolders(), std::vector<std::string>{job.id});
    EXPECT_EQ(store.pendingJobs(alice).size(), 1u);

    // A staging folder left by a power cut is broken, and the start-up purge takes it away.
    fs::create_directory(root / ".storing-0c1f6e42-5d3a-4b8e-9f27-6a1d2c3b4e5f");
    store.purge(week, JobStore::Uploads::clear);
    EXPECT_EQ(jobFolders(), std::vector<std::string>{job.id});
}

// A small tmpfs mounted over `path` for one scope; needs root.
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path& path, std::size_t bytes) : path_(path) {
        fs::create_directories(path);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the file system with `name` until exactly `keep` bytes (whole blocks) are left free.
    void fillLeaving(const std::string& name, std::size_t keep) const {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(path_.c_str(), &info), 0);
        const std::size_t free = info.f_bavail * info.f_frsize;
        ASSERT_GE(free, keep);
        writeFile(path_ / name, std::string(free - keep, 'f'), 0600);
    }
    std::size_t blockSize() const {
        struct statvfs info {};
        ::statvfs(path_.c_str(), &info);
        return info.f_frsize;
    }

private:
    fs::path path_;
    bool mounted_ = false;
};

TEST(JobStoreFullDiskTest, ARecordThatDoesNotFitLeavesNoHalfJob) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the printer service's tests cover "
                                         "a failed store through a spool that is gone";
    TestFolder folder;
    const fs::path root = folder.path() / "Spool";
    const SmallTmpfs spool(root, 256 * 1024);
    ASSERT_TRUE(spool.mounted()) << "root cannot mount a tmpfs here: " << std::strerror(errno);
    DiagnosticLog log(folder.path() / "Logs");
    JobStore store(root, log);
    store.prepare();
    fs::create_directory(store.incomingDirectory());

    // The document takes the last free block: it fits, its record does not.
    const std::size_t block = spool.blockSize();
    spool.fillLeaving(".filler", block);
    const fs::path document = store.incomingDirectory() / "incoming-1.dat";
    writeFile(document, std::string(block, 'd'), 0600);
    try {
        store.store(document, 1, "t", "alice", alice);
        ADD_FAILURE() << "the record was written on a full disk";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errnoValue(), ENOSPC) << error.what();
    }
    EXPECT_EQ(entries(root), (std::vector<std::string>{".filler", ".incoming"}));
    EXPECT_TRUE(entries(store.incomingDirectory()).empty()) << "the document went with the job";
    EXPECT_TRUE(store.pendingJobs(alice).empty());

    // With room again the same job is stored.
    fs::remove(root / ".filler");
    writeFile(document, std::string(block, 'd'), 0600);
    EXPECT_EQ(store.store(document, 1, "t", "alice", alice).documentBytes, static_cast<std::int64_t>(block));
}

TEST_F(JobStoreTest, StoreDoesNotRecreateAMissingSpool) {
    const fs::path source = folder.path() / "upload.dat";
    writeFile(source, "%PDF");
    fs::remove_all(root);
    EXPECT_THROW(store.store(source, 1, "t", "alice", alice), SystemError);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(JobStoreTest, PurgeRemovesJobsReceivedBeforeTheCutoff) {
    const auto start = now;
    const ReceivedJob expired = storeJob(bob);
    now = start + 1s;
    const ReceivedJob atCutoff = storeJob();
    now = start + 3s;
    const ReceivedJob recent = storeJob();

    now = start + week + 1s;
    store.purge(week);

    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{atCutoff, recent}));
    EXPECT_TRUE(store.pendingJobs(bob).empty());
    EXPECT_THAT(logText(), HasSubstr("Purging expired job id=" + expired.id + " uid=502\n"));
    EXPECT_THAT(logText(), Not(HasSubstr(atCutoff.id)));
}

TEST_F(JobStoreTest, PurgeRemovesBrokenEntries) {
    const ReceivedJob job = storeJob();
    const std::string noRecord = "11111111-2222-4333-8444-555555555555";
    fs::create_directory(root / noRecord);
    writeFile(root / noRecord / "document.pdf", "%PDF");
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "keep.txt", "mine");
    fs::create_directory_symlink(outside, root / "link");
    writeFile(root / "stray.txt", "stray");
    fs::create_directory(root / ".hidden");

    store.purge(week);

    EXPECT_EQ(entries(root), (std::vector<std::string>{".incoming", job.id}));
    for (const std::string& name : {noRecord, std::string("link"), std::string("stray.txt"), std::string(".hidden")})
        EXPECT_THAT(logText(), HasSubstr("Purging broken job directory " + name + "\n"));
    EXPECT_EQ(readTextFile(outside / "keep.txt"), "mine");
}

TEST_F(JobStoreTest, HourlyPurgeLeavesUploadsAloneAndTheStartUpPurgeClearsThem) {
    const fs::path inFlight = upload("%PDF partial");
    store.purge(week);
    EXPECT_EQ(readTextFile(inFlight), "%PDF partial");
    EXPECT_THAT(logText(), Not(HasSubstr(".incoming")));

    store.purge(week, JobStore::Uploads::clear);
    EXPECT_FALSE(fs::exists(store.incomingDirectory()));
    EXPECT_THAT(logText(), HasSubstr("Purging broken job directory .incoming\n"));

    // An empty upload folder goes without a word.
    fs::create_directory(store.incomingDirectory());
    const std::string before = logText();
    store.purge(week, JobStore::Uploads::clear);
    EXPECT_FALSE(fs::exists(store.incomingDirectory()));
    EXPECT_EQ(logText(), before);
}

TEST_F(JobStoreTest, ConcurrentCallersSeeWholeJobs) {
    constexpr int writers = 4;
    constexpr int perWriter = 25;
    std::vector<fs::path> sources;
    for (int i = 0; i < writers * perWriter; ++i) sources.push_back(upload());

    std::atomic<bool> done{false};
    std::atomic<int> brokenListings{0};
    std::thread reader([&] {
        while (!done) {
            for (const ReceivedJob& job : store.pendingJobs(alice)) {
                // A listed job is complete: its document opens.
                try {
                    if (!store.openDocument(job.id, alice)) ++brokenListings;
                } catch (const SystemError&) {
                    ++brokenListings;
                }
            }
            store.purge(week);
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) store.store(sources[w * perWriter + i], i, "t", "alice", alice);
        });
    }
    for (std::thread& t : threads) t.join();
    done = true;
    reader.join();

    EXPECT_EQ(brokenListings, 0);
    const auto jobs = store.pendingJobs(alice);
    EXPECT_EQ(jobs.size(), static_cast<std::size_t>(writers * perWriter));
    for (const ReceivedJob& job : jobs) EXPECT_TRUE(store.remove(job.id, alice));
    EXPECT_TRUE(jobFolders().empty());
}

}  // namespace

// Which jobs are a user's is kept in memory once the spool has been read; the purge reads the
// spool again, so what changed behind the store's back is seen after it.
TEST_F(JobStoreTest, ListingsFollowWhatTheStoreDidAndThePurgeRereadsTheSpool) {
    const ReceivedJob before = storeJob();  // stored before any listing: found by the first one
    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{before}));

    now += 1s;
    const ReceivedJob stored = storeJob();
    const ReceivedJob bobs = storeJob(bob);
    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{before, stored}));
    ASSERT_TRUE(store.remove(before.id, alice));
    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{stored}));

    // Behind the store's back: a folder removed, a record moved in under a new name.
    fs::remove_all(root / stored.id);
    ReceivedJob copied = bobs;
    copied.id = "0f0e7b54-4a8c-4f5e-9a55-1d3a6c0b7e21";
    copied.uid = alice;
    fs::create_directory(root / copied.id);
    writeFile(root / copied.id / "job.json", copied.encode());
    EXPECT_TRUE(store.pendingJobs(alice).empty());
    store.purge(week);
    EXPECT_EQ(store.pendingJobs(alice), (std::vector<ReceivedJob>{copied}));
    EXPECT_EQ(store.pendingJobs(bob), (std::vector<ReceivedJob>{bobs}));
}
