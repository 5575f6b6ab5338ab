// The installed tool driven as the installer drives it: as root, against a private CUPS scheduler
// and a listener standing in for the daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <csignal>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "DaemonConfiguration.h"
#include "PortSquatter.h"
#include "PrivateCupsd.h"
#include "TestFolder.h"
#include "TestProcess.h"
#include "UniqueFd.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

const std::string tool = PAVLUNE_SETUP_TOOL;
const std::string account = "_pavluneprint";

// The daemon's account; the installer creates it, a test machine may not have it yet.
FileOwner ensureDaemonAccount() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The lookup comes first in each round, so an existing account costs no useradd, and one
        // just created is returned by the next round with its real uid and gid.
        if (const passwd* entry = ::getpwnam(account.c_str())) return {entry->pw_uid, entry->pw_gid};
        // Concurrent tests may race for the password file; useradd then fails and we look again.
        testprocess::Result ignored = testprocess::run(
            {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", account}, {},
            fs::temp_directory_path());
        (void)ignored;
        if (::getpwnam(account.c_str()) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("cannot create the account " + account);
}

// "<octal mode> <owner name>", as stat -c '%a %U' shows it.
std::string modeAndOwner(const fs::path& path) {
    struct stat info {};
    // lstat describes a symbolic link itself, so a link in place of an expected file shows up in
    // the result. The mask drops the file type but keeps the setuid, setgid and sticky bits:
    // 0100600 prints as "600". An owner without a passwd entry is shown by number.
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    const passwd* entry = ::getpwuid(info.st_uid);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", info.st_mode & 07777);
    return std::string(mode) + " " + (entry ? entry->pw_name : std::to_string(info.st_uid));
}

// Whether the process catches SIGTERM, as /proc shows its signal dispositions.
bool catchesTermination(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The field is a hexadecimal mask in which signal n has bit n - 1, so SIGTERM (15) is
        // 0x4000. A process that is already gone has no status file to read, and the answer is
        // false.
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

// Accepts loopback connections and closes them at once, as a daemon that is up would let the
// tool's wait succeed. The port is chosen by the system.
class LoopbackListener {
public:
    // The port stays 0 for bind, which makes the kernel pick a free one; getsockname then reads
    // the choice back into the same structure.
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_.get(), 16) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and port_ is set. The thread captures this, so the
        // object has to stay where it is until the destructor has joined it.
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_.get(), nullptr, nullptr);
                if (connection < 0) {
                    // A client that gave up before being accepted is no reason to stop. Other
                    // errors end the loop, among them the one the destructor's shutdown causes.
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return;
                }
                ::close(connection);
            }
        });
    }
    ~LoopbackListener() {
        ::shutdown(fd_.get(), SHUT_RDWR);  // wakes the accept
        // The join comes before the members are destroyed, so the thread cannot call accept on a
        // descriptor that is already closed.
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Reads every process's command line over and over while it lives, looking for a text.
class CommandLineSampler {
public:
    explicit CommandLineSampler(std::string needle) : needle_(std::move(needle)) {
        // Started in the constructor's body rather than its initializer list, when the flag, the
        // counters and the mutex the loop uses already exist.
        thread_ = std::thread([this] {
            while (!stop_) {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                    const std::string name = entry.path().filename().string();
                    // Only the all-digit names in /proc are processes.
                    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                    const std::string commandLine = readTextFile(entry.path() / "cmdline");
                    // Kernel threads and zombies have an empty command line. Skipping them keeps
                    // commandLines_ a count of texts that were really searched.
                    if (commandLine.empty()) continue;
                    ++commandLines_;
                    if (commandLine.find(needle_) != std::string::npos) {
                        std::string shown = commandLine;
                        // The kernel separates the arguments with NUL bytes; spaces make the line
                        // readable in a failed assertion. The search ran on the raw text, so the
                        // needle has to lie within one argument.
                        std::replace(shown.begin(), shown.end(), '\0', ' ');
                        std::lock_guard lock(mutex_);
                        seen_.push_back(shown);
                    }
                }
                // Counted after a pass over /proc, so a test can tell that the sampler really ran.
                ++rounds_;
            }
        });
    }
    ~CommandLineSampler() { stop(); }
    // May be called more than once: the joinable check lets the destructor follow an explicit
    // stop. The flag is looked at between passes, so the pass under way is finished first.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Returns a copy made under the lock, so it can be called while the thread is still adding
    // lines.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    long rounds() const { return rounds_; }
    long commandLines() const { return commandLines_; }

private:
    std::string needle_;
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::atomic<long> commandLines_{0};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

class PrinterSetupIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test goes on without the account
        // and the scratch folder.
        if (::geteuid() != 0) GTEST_SKIP() << "the setup tool works only as root";
        owner = ensureDaemonAccount();
        // Only the scratch folder is made here. The root is left missing so that configure has to
        // create it.
        fs::create_directories(scratch);
    }

    testprocess::Result setup(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testprocess::run(argv, environment, scratch);
    }

    // The order of these members matters: root and scratch are built from folder, and environment
    // from root. Tests add CUPS_SERVER to environment, which sends both the tool and lpstat to the
    // private scheduler.
    TestFolder folder;
    fs::path root = folder.path() / "printerd";
    fs::path scratch = folder.path() / "scratch";
    std::map<std::string, std::string> environment{{"PAVLUNE_PRINTERD_ROOT", root.string()}};
    FileOwner owner{};
};

TEST_F(PrinterSetupIntegrationTest, ConfigureGivesTheDaemonItsFilesAndKeepsTheSecret) {
    const auto first = setup({"configure"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Daemon configuration is ready\n");
    EXPECT_EQ(modeAndOwner(root / "printerd.json"), "600 " + account);
    EXPECT_EQ(modeAndOwner(root / "Spool"), "700 " + account);
    EXPECT_EQ(modeAndOwner(root / "Logs"), "700 " + account);
    EXPECT_NE(readTextFile(root / "Logs" / "setup.log").find("Daemon configuration is ready"), std::string::npos);

    DaemonConfiguration configuration = DaemonConfiguration::load(root / "printerd.json");
    const std::string secret = configuration.authSecret;
    // A port other than the standard one, saved without naming an owner, gives the second
    // configure something to put right: it has to keep the secret, yet restore port 9563 and the
    // daemon's ownership.
    configuration.port = 8000;
    configuration.save(root / "printerd.json");

    const auto second = setup({"configure"});
    ASSERT_EQ(second.status, 0) << second.err;
    configuration = DaemonConfiguration::load(root / "printerd.json");
    EXPECT_EQ(configuration.authSecret, secret);
    EXPECT_EQ(configuration.port, 9563);
    EXPECT_EQ(modeAndOwner(root / "printerd.json"), "600 " + account);
}

TEST_F(PrinterSetupIntegrationTest, AnyOtherUserIsRefused) {
    // The tool is copied where the unprivileged user can run it whatever the build folder allows.
    const fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    // Another user needs search permission on each folder above the copy, or the run would fail
    // before the tool could refuse it.
    fs::permissions(folder.path(), fs::perms(0755));
    fs::permissions(bin, fs::perms(0755));
    fs::copy_file(tool, bin / "pavlune-printer-setup");
    fs::permissions(bin / "pavlune-printer-setup", fs::perms(0755));

    // setpriv changes the ids and then executes the tool in its place, so the tool sees a real uid
    // of 65534. That check precedes the reading of the verb, which is why no configuration may
    // appear.
    const auto result = testprocess::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          (bin / "pavlune-printer-setup").string(), "configure"},
                                         environment, scratch);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "pavlune-printer-setup: must be run as root\n");
    EXPECT_FALSE(fs::exists(root / "printerd.json"));
}

class PrinterSetupWithCupsTest : public PrinterSetupIntegrationTest {
protected:
    // Configures, then points the configuration at the stand-in daemon's port.
    DaemonConfiguration configureFor(std::uint16_t port) {
        // Configure has to run first, because it writes the standard port each time; a later
        // configure would undo the port set here. The check is an EXPECT because an ASSERT cannot
        // be used in a function that returns a value.
        const auto configured = setup({"configure"});
        EXPECT_EQ(configured.status, 0) << configured.err;
        DaemonConfiguration configuration = DaemonConfiguration::load(root / "printerd.json");
        configuration.port = port;
        configuration.save(root / "printerd.json", owner);
        return configuration;
    }

    // Polls for up to 20 seconds and returns the last text read even when the expected part did
    // not appear, so the caller's assertion can print what was there.
    std::string printersConf(const PrivateCupsd& cupsd, const std::string& expected) {
        // The scheduler writes the file right after the change, on its next turn.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        do {
            text = readTextFile(cupsd.printersConf());
            if (text.find(expected) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return text;
    }
};

TEST_F(PrinterSetupWithCupsTest, RegisterKeepsTheSecretOffEveryCommandLineThenUnregisterRemovesTheQueue) {
    PrivateCupsd cupsd(folder.path() / "cups", true);
    environment["CUPS_SERVER"] = cupsd.socketPath();
    // This listener belongs to the test process, which runs as root, so the tool's owner check
    // accepts it as it would a socket held by the service manager.
    LoopbackListener daemon;
    const DaemonConfiguration configuration = configureFor(daemon.port());
    const std::string port = std::to_string(daemon.port());

    // The secret exists only after configure, so sampling begins here and covers just the register
    // run, including the lpadmin processes it starts.
    CommandLineSampler sampler(configuration.authSecret);
    const auto registered = setup({"register", "ja"});
    sampler.stop();

    ASSERT_EQ(registered.status, 0) << registered.err << cupsd.errorLog();
    // Only the beginning is compared, since the seconds that follow differ from run to run.
    EXPECT_EQ(registered.out.rfind("Daemon is listening after ", 0), 0u) << registered.out;
    EXPECT_NE(registered.out.find("\nPrinter Pavlune is registered as パヴルン 仮想プリンター\n"), std::string::npos)
        << registered.out;
    // Without these two checks an idle sampler would also report nothing seen, and the next
    // expectation would prove nothing.
    EXPECT_GT(sampler.rounds(), 1);
    EXPECT_GT(sampler.commandLines(), 0);
    EXPECT_EQ(sampler.seen(), std::vector<std::string>{});

    const auto listed = testprocess::run({"/usr/bin/lpstat", "-v"}, environment, scratch);
    EXPECT_EQ(listed.out, "device for Pavlune: ipp://localhost:" + port + "/ipp/print\n") << listed.err;

    const std::string credentialed = "DeviceURI " + configuration.deviceURI() + "\n";
    // Waiting for the device URI is enough for the policy too: the tool sets the policy before the
    // URI, so a file with the new URI already has it.
    const std::string conf = printersConf(cupsd, credentialed);
    EXPECT_NE(conf.find(credentialed), std::string::npos) << conf;
    EXPECT_NE(conf.find("OpPolicy authenticated\n"), std::string::npos) << conf;

    const std::string log = readTextFile(root / "Logs" / "setup.log");
    EXPECT_NE(log.find("Printer Pavlune is registered as"), std::string::npos) << log;
    EXPECT_EQ(log.find(configuration.authSecret), std::string::npos);
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

    const auto removed = setup({"unregister"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "Printer Pavlune is removed\n");
    // Removing a missing queue is reported but still ends with status 0, so an uninstall can be
    // repeated.
    const auto again = setup({"unregister"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Printer was not registered (lpadmin status 1)\n");
}

TEST_F(PrinterSetupWithCupsTest, RegisterWarnsAndGoesOnWhenTheSchedulerLacksThePolicy) {
    // With false the scheduler does not know the authenticated policy, so the second lpadmin call
    // fails with status 1. The tool only logs that and goes on to set the URI with the
    // credentials.
    PrivateCupsd cupsd(folder.path() / "cups", false);
    environment["CUPS_SERVER"] = cupsd.socketPath();
    LoopbackListener daemon;
    const DaemonConfiguration configuration = configureFor(daemon.port());

    // No language is given, so the tool falls back to "en" and the English display name.
    const auto registered = setup({"register"});
    ASSERT_EQ(registered.status, 0) << registered.err << cupsd.errorLog();
    EXPECT_NE(registered.out.find("Printer Pavlune is registered as Brelwick Virtual Printer\n"), std::string::npos);
    EXPECT_NE(readTextFile(root / "Logs" / "setup.log")
                  .find("WARNING cannot set printer-op-policy=authenticated (lpadmin status 1)"),
              std::string::npos);
    const std::string credentialed = "DeviceURI " + configuration.deviceURI() + "\n";
    EXPECT_NE(printersConf(cupsd, credentialed).find(credentialed), std::string::npos);
}

TEST_F(PrinterSetupWithCupsTest, RegisterRefusesAPortHeldByAnotherUserAndSendsItNothing) {
    PrivateCupsd cupsd(folder.path() / "cups", true);
    environment["CUPS_SERVER"] = cupsd.socketPath();
    // A local user took the port while the daemon was not listening.
    PortSquatter squatter(65534);
    const DaemonConfiguration configuration = configureFor(squatter.port());

    const auto refused = setup({"register"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pavlune-printer-setup: port " + std::to_string(squatter.port()) +
                               " is held by uid 65534, not by the daemon's account _pavluneprint; the queue is not "
                               "registered\n");
    // The owner check comes before the "Daemon is listening" report and before the first lpadmin
    // call, so a refusal leaves both the output and the scheduler untouched.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(readTextFile(cupsd.printersConf()).find("Pavlune"), std::string::npos) << "no queue points at it";
    // The scheduler is asked as well, because its file can lag behind a change it has already
    // made.
    const auto listed = testprocess::run({"/usr/bin/lpstat", "-v"}, environment, scratch);
    EXPECT_EQ(listed.out.find("Pavlune"), std::string::npos) << listed.out;
    const std::string received = squatter.received();
    EXPECT_EQ(received.find(configuration.authSecret), std::string::npos);
    EXPECT_EQ(received.find("Authorization"), std::string::npos);
    EXPECT_EQ(received, "") << "nothing at all reached the squatter";
}

TEST_F(PrinterSetupIntegrationTest, ALogLeftToRootIsReportedOnceThenConfigureGivesItBack) {
    ASSERT_EQ(setup({"configure"}).status, 0);
    // Reachable by the daemon's account, as /var/lib and /var/log are.
    fs::permissions(folder.path(), fs::perms(0755));
    DaemonConfiguration configuration = DaemonConfiguration::load(root / "printerd.json");
    // Any free port: this machine's daemon may hold 9563.
    {
        // The inner scope closes the probe, so the port is free again when the daemon wants to
        // bind it.
        LoopbackListener probe;
        configuration.port = probe.port();
    }
    configuration.save(root / "printerd.json", owner);
    // A run by hand as root left the log behind.
    const fs::path log = root / "Logs" / "printerd.log";
    writeTextFile(log, "written by root\n");
    // The test runs as root, so the file is root's; with 0600 the daemon's account can neither
    // read nor write it.
    ASSERT_EQ(::chmod(log.c_str(), 0600), 0);

    // The daemon as its service runs it.
    const auto runDaemon = [&](const std::string& name) {
        const fs::path err = scratch / (name + ".err");
        // setpriv executes the daemon in its own process, so this pid is the daemon's for the
        // signal check, the kill and the wait below.
        const pid_t pid = testprocess::spawn({"/usr/bin/setpriv", "--reuid=" + account, "--regid=" + account,
                                              "--clear-groups", PAVLUNE_PRINTERD},
                                             {{"PAVLUNE_PRINTERD_ROOT", root.string()}}, {}, err);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool listening = false;
        while (!listening && std::chrono::steady_clock::now() < deadline) {
            // Each try gets a fresh socket, as one whose connect failed should not be used again.
            const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(configuration.port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            listening = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // SIGTERM is caught from the last step of the start-up on; before, it would just end it.
        while (!catchesTermination(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGTERM);
        // Status 0 shows that the daemon handled the signal and shut down in order; a process
        // ended by the signal itself would not have exited with 0.
        EXPECT_EQ(testprocess::wait(pid, std::chrono::seconds(60)), 0) << readTextFile(err);
        EXPECT_TRUE(listening) << readTextFile(err);
        return readTextFile(err);
    };

    // Every line of the run is lost, and the journal hears of it once.
    EXPECT_EQ(runDaemon("before"), "pavlune-printerd: cannot write the log " + log.string() + ": Permission denied\n");
    EXPECT_EQ(readTextFile(log), "written by root\n");

    ASSERT_EQ(setup({"configure"}).status, 0);
    EXPECT_EQ(modeAndOwner(log), "600 " + account);
    configuration.save(root / "printerd.json", owner);  // configure set the port back to 9563
    // An empty error output means the daemon could write its log this time, and the next line
    // finds its start message there.
    EXPECT_EQ(runDaemon("after"), "");
    EXPECT_NE(readTextFile(log).find("Starting pavlune-printerd"), std::string::npos);
}

}  // namespace
