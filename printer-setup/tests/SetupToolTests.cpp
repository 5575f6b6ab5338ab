/*
 * Tests the setup tool in-process, with a temporary folder as its root, a fake in place of the
 * CUPS commands and real loopback sockets in place of the daemon. A test prepares the fixture's
 * fields, calls run(), and then compares the exit status, both output streams, the log, the files
 * and the recorded queue calls. Fields changed between runs take effect on the next one, while the
 * queue's records and the files on disk carry over, so loops clear the records themselves. The
 * listenerOwner tests at the end of the file use real sockets without the tool.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonConfiguration.h"
#include "ListenerOwner.h"
#include "PortSquatter.h"
#include "SetupError.h"
#include "SetupTool.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "UniqueFd.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

// The display names are compared verbatim, both with the lpadmin description argument and with the
// tool's closing message.
const std::string japaneseName = "パヴルン 仮想プリンター";
const std::string englishName = "Brelwick Virtual Printer";

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits along with the permissions, so an unexpected special bit fails a
// comparison with 0700 too.
mode_t modeOf(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// Records what the tool asks of CUPS and answers with preset results.
class FakeQueue final : public QueueAdministration {
public:
    std::vector<std::vector<std::string>> lpadminCalls;
    std::vector<int> lpadminStatuses;  // answered in order; 0 once they run out
    std::vector<std::pair<std::string, std::string>> deviceURIs;
    Result deviceResult;

    int runLpadmin(const std::vector<std::string>& arguments) override {
        lpadminCalls.push_back(arguments);
        // The call was recorded just above, so its index is the size less one. With statuses {0,
        // 1}, the first call gets 0, the second 1 and a third 0 again.
        const std::size_t index = lpadminCalls.size() - 1;
        return index < lpadminStatuses.size() ? lpadminStatuses[index] : 0;
    }
    Result setDeviceURI(std::string_view queueName, const std::string& deviceURI) override {
        deviceURIs.emplace_back(std::string(queueName), deviceURI);
        return deviceResult;
    }
};

// A socket on a loopback port chosen by the system; listening when asked, else only bound, so
// connections are refused and no one else can take the port meanwhile.
class LoopbackPort {
public:
    // The address is zeroed and its port never set, so bind receives port 0 and the system picks a
    // free one. getsockname then reads the choice back, in network byte order.
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
        if (listening && ::listen(fd_.get(), 16) != 0) throw std::runtime_error("listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// Shared state for the tool's tests; googletest builds a new instance for each test. Declaration
// order matters: paths is derived from folder, and log from paths.
class SetupToolTest : public ::testing::Test {
protected:
    TestFolder folder;
    DaemonPaths paths = DaemonPaths::underRoot(folder.path() / "root");
    DiagnosticLog log{paths.logDirectory};
    FakeQueue queue;
    std::ostringstream out;
    std::ostringstream err;
    // Defaults to the account running the tests, so handing files to it needs no root rights.
    // Tests that need a distinct daemon account replace it.
    FileOwner owner{::geteuid(), ::getegid()};
    bool accountExists = true;
    double timeout = 120;
    // Performs the real lookup unless a test replaces it to simulate a listener of another
    // account.
    std::function<std::optional<uid_t>(std::uint16_t)> portOwner = [](std::uint16_t port) { return listenerOwner(port); };

    // Builds a new tool on each call from the current fields. The uid is merely a value passed in,
    // so the default of 0 exercises the root path without the tests running as root. Both streams
    // are emptied first, so they hold the output of the latest run alone.
    int run(const std::vector<std::string>& arguments, uid_t uid = 0) {
        out.str("");
        err.str("");
        SetupTool tool({paths, uid,
                        [this] {
                            // The flag is read when the tool asks for the account, and the
                            // exception plays the part of a failed lookup.
                            if (!accountExists) throw SetupError("the account _pavluneprint does not exist");
                            return owner;
                        },
                        queue, log, out, err, timeout, portOwner});
        return tool.run(arguments);
    }

    std::string setupLog() const { return readTextFile(paths.logDirectory / "setup.log"); }

    // Stands in for an earlier configure run, but with a port the test controls, where configure
    // would write 9563. The returned copy lets a test compare the generated secret and the device
    // URI.
    DaemonConfiguration writeConfiguration(std::uint16_t port) {
        fs::create_directories(paths.supportDirectory);
        DaemonConfiguration configuration{"pavlune", DaemonConfiguration::generateSecret(), port,
                                          "3f2504e0-4f89-41d3-9a0c-0305e82c3301"};
        configuration.save(paths.configFile);
        return configuration;
    }
};

// The message is held without prefix or line end, because it is checked in two forms: behind the
// program name on the error stream and behind ERROR in the log.
struct CommandLineCase {
    uid_t uid;
    std::vector<std::string> arguments;
    std::string message;
};

// The uid 1000 case without arguments expects the root message and not the usage text, which fixes
// the order: the account is checked before the verb. Verbs are case-sensitive, so "Configure" is
// unknown.
TEST_F(SetupToolTest, RefusesNonRootAndUnknownVerbsBeforeDoingAnything) {
    const std::string usage = "usage: pavlune-printer-setup configure|register [language]|unregister";
    const std::vector<CommandLineCase> cases = {
        {0, {}, usage},
        {0, {"Configure"}, usage},
        {0, {"install", "ja"}, usage},
        {1000, {}, "must be run as root"},
        {1000, {"configure"}, "must be run as root"},
        {65534, {"unregister"}, "must be run as root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " for uid " + std::to_string(c.uid));
        EXPECT_EQ(run(c.arguments, c.uid), 1);
        EXPECT_EQ(err.str(), "pavlune-printer-setup: " + c.message + "\n");
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(setupLog().find("ERROR " + c.message + "\n"), std::string::npos);
    }
    // Checked after the loop, so one queue call or one written configuration in any of the cases
    // fails the test.
    EXPECT_TRUE(queue.lpadminCalls.empty());
    EXPECT_FALSE(fs::exists(paths.configFile));
}

TEST_F(SetupToolTest, ConfigureCreatesPrivateFilesAndKeepsCredentialsWhenRerun) {
    ASSERT_EQ(run({"configure"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Daemon configuration is ready\n");
    EXPECT_EQ(err.str(), "");

    const DaemonConfiguration first = DaemonConfiguration::load(paths.configFile);
    EXPECT_EQ(first.authUser, "pavlune");
    EXPECT_EQ(first.authSecret.size(), 43u);
    EXPECT_EQ(first.port, 9563);
    EXPECT_EQ(first.printerUUID.size(), 36u);
    // In the 8-4-4-4-12 text form, index 14 is the first character of the third group (8 + 1 + 4 +
    // 1), which holds the UUID version; 4 means randomly generated.
    EXPECT_EQ(first.printerUUID[14], '4');
    EXPECT_EQ(modeOf(paths.configFile), 0600u);
    EXPECT_EQ(modeOf(paths.supportDirectory), 0755u);
    EXPECT_EQ(modeOf(paths.spoolDirectory), 0700u);
    EXPECT_EQ(modeOf(paths.logDirectory), 0700u);
    EXPECT_NE(setupLog().find("Daemon configuration is ready\n"), std::string::npos);

    // An old port is replaced, the credentials and the identity survive, loosened modes are restored.
    DaemonConfiguration moved = first;
    // Differs from the 9563 checked above, so the second run has to rewrite the port while keeping
    // the other values it loaded.
    moved.port = 8000;
    moved.save(paths.configFile);
    fs::permissions(paths.spoolDirectory, fs::perms::all);
    ASSERT_EQ(run({"configure"}), 0) << err.str();
    const DaemonConfiguration second = DaemonConfiguration::load(paths.configFile);
    EXPECT_EQ(second.authSecret, first.authSecret);
    EXPECT_EQ(second.printerUUID, first.printerUUID);
    EXPECT_EQ(second.port, 9563);
    EXPECT_EQ(modeOf(paths.spoolDirectory), 0700u);
}

TEST_F(SetupToolTest, ConfigureReplacesADamagedFileWithNewCredentialsSilently) {
    fs::create_directories(paths.supportDirectory);
    // The JSON breaks off after a key, so nothing can be recovered from it. The run must still
    // succeed, with a fresh secret and an empty error stream.
    std::ofstream(paths.configFile) << "{\"authUser\": \"pavlune\", \"authSecret\": ";
    ASSERT_EQ(run({"configure"}), 0);
    EXPECT_EQ(err.str(), "");
    const DaemonConfiguration configuration = DaemonConfiguration::load(paths.configFile);
    EXPECT_EQ(configuration.authSecret.size(), 43u);
    EXPECT_EQ(configuration.port, 9563);
}

// Goes through three obstacles in turn. Each is removed before the next is set up, so that each
// refusal has a single cause.
TEST_F(SetupToolTest, ConfigureRefusesUnsafeFoldersAndAMissingAccount) {
    const std::string prefix = "pavlune-printer-setup: cannot write daemon configuration: ";

    // Anyone could swap the file holding the credentials in a folder others can write.
    fs::create_directories(paths.supportDirectory);
    fs::permissions(paths.supportDirectory, fs::perms::all);
    EXPECT_EQ(run({"configure"}), 1);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
    EXPECT_NE(err.str().find("writable by other users"), std::string::npos);
    EXPECT_FALSE(fs::exists(paths.configFile));

    // A link in place of the spool is refused, and its target is left alone.
    fs::permissions(paths.supportDirectory, fs::perms(0755));
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    fs::create_directory_symlink(elsewhere, paths.spoolDirectory);
    EXPECT_EQ(run({"configure"}), 1);
    EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
    // Had the tool followed the link, the target would now have the spool's mode 0700.
    EXPECT_EQ(modeOf(elsewhere), 0755u);
    // Removes the link and not its target, leaving the missing account as the only remaining
    // reason to refuse.
    fs::remove(paths.spoolDirectory);

    accountExists = false;
    EXPECT_EQ(run({"configure"}), 1);
    EXPECT_EQ(err.str(), prefix + "the account _pavluneprint does not exist\n");
    // With the link gone, a spool here could only come from the last run, so the account must be
    // resolved before the folder is created.
    EXPECT_FALSE(fs::exists(paths.spoolDirectory));
}

TEST_F(SetupToolTest, RegisterCreatesTheQueueThenSetsTheCredentialsThroughCups) {
    LoopbackPort daemon(true);
    const DaemonConfiguration configuration = writeConfiguration(daemon.port());

    ASSERT_EQ(run({"register", "ja"}), 0) << err.str();
    // The wait is measured on the real clock: a loaded machine may take a tenth of a second.
    const std::string said = out.str();
    // The text stops before the tenths digit, which varies. For "0.1s" the comparison below skips
    // the one digit and starts at the "s", so a wait of a full second or a second decimal would
    // fail.
    const std::string waited = "Daemon is listening after 0.";
    ASSERT_EQ(said.rfind(waited, 0), 0u) << said;
    EXPECT_EQ(said.substr(waited.size() + 1), "s\nPrinter Pavlune is registered as " + japaneseName + "\n");

    const std::string publicURI = "ipp://localhost:" + std::to_string(daemon.port()) + "/ipp/print";
    // The order is part of the expectation: the queue must exist before its policy can be set. The
    // lpadmin arguments carry the plain address; the URI built by deviceURI() goes through
    // setDeviceURI instead.
    const std::vector<std::vector<std::string>> expected = {
        {"-p", "Pavlune", "-E", "-v", publicURI, "-m", "everywhere", "-D", japaneseName, "-L", "", "-o",
         "printer-error-policy=retry-job", "-o", "printer-is-shared=false"},
        {"-p", "Pavlune", "-o", "printer-op-policy=authenticated"},
    };
    EXPECT_EQ(queue.lpadminCalls, expected);
    // An assertion, not an expectation, because the next lines index the first element.
    ASSERT_EQ(queue.deviceURIs.size(), 1u);
    EXPECT_EQ(queue.deviceURIs[0].first, "Pavlune");
    EXPECT_EQ(queue.deviceURIs[0].second, configuration.deviceURI());
    // The log must not contain the secret, although the run handled a URI made from the
    // configuration.
    EXPECT_EQ(setupLog().find(configuration.authSecret), std::string::npos);
}

// No language, an unknown one and Chinese all fall back to English, while "ja_JP" resolves to
// Japanese despite its region. The argument after the language has no effect.
TEST_F(SetupToolTest, RegisterNamesTheQueueInTheResolvedLanguage) {
    LoopbackPort daemon(true);
    writeConfiguration(daemon.port());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"register"}, englishName},
        {{"register", "xx"}, englishName},
        {{"register", "ja_JP", "ignored"}, japaneseName},
        {{"register", "zh-Hant"}, englishName},
    };
    for (const auto& [arguments, name] : cases) {
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "no language");
        // Records pile up across runs; without this, at(0) below would keep returning the first
        // case's call.
        queue.lpadminCalls.clear();
        ASSERT_EQ(run(arguments), 0);
        // Index 8 is the value after -D in the creating call, counting from -p at 0.
        EXPECT_EQ(queue.lpadminCalls.at(0).at(8), name);
        EXPECT_NE(out.str().find("is registered as " + name + "\n"), std::string::npos);
    }
}

TEST_F(SetupToolTest, RegisterGoesOnWithAWarningWhenThePolicyIsMissing) {
    LoopbackPort daemon(true);
    writeConfiguration(daemon.port());
    // Creating the queue succeeds and setting the policy fails. The credentials must still be set
    // and the exit status stay 0, with the failure visible in the log.
    queue.lpadminStatuses = {0, 1};
    EXPECT_EQ(run({"register"}), 0);
    EXPECT_EQ(queue.deviceURIs.size(), 1u);
    EXPECT_NE(setupLog().find("WARNING cannot set printer-op-policy=authenticated (lpadmin status 1)"),
              std::string::npos);
}

TEST_F(SetupToolTest, RegisterFailures) {
    LoopbackPort daemon(true);
    writeConfiguration(daemon.port());

    // The first call, which creates the queue, fails. The tool must stop there: no policy call, no
    // device URI and no removal, as there is no queue to take back.
    queue.lpadminStatuses = {3};
    EXPECT_EQ(run({"register"}), 1);
    EXPECT_EQ(err.str(), "pavlune-printer-setup: lpadmin failed with status 3\n");
    EXPECT_EQ(queue.lpadminCalls.size(), 1u);
    EXPECT_TRUE(queue.deviceURIs.empty());
    EXPECT_NE(setupLog().find("ERROR lpadmin failed with status 3\n"), std::string::npos);

    // A queue left without credentials would ask users for a password they cannot know.
    queue.lpadminCalls.clear();
    // Both lists are emptied together, because the fake picks a status by the number of calls
    // recorded so far.
    queue.lpadminStatuses.clear();
    queue.deviceResult = {0x0401, "Forbidden"};
    EXPECT_EQ(run({"register"}), 1);
    EXPECT_EQ(err.str(), "pavlune-printer-setup: cannot set device URI: Forbidden\n");
    // The calls are creation, policy and then removal, so the half-made queue is deleted again
    // after the URI was refused.
    ASSERT_EQ(queue.lpadminCalls.size(), 3u);
    EXPECT_EQ(queue.lpadminCalls[2], (std::vector<std::string>{"-x", "Pavlune"}));
}

TEST_F(SetupToolTest, RegisterNeedsTheConfigurationAndTheDaemon) {
    EXPECT_EQ(run({"register"}), 1);
    EXPECT_EQ(err.str(), "pavlune-printer-setup: daemon configuration not found; run configure first\n");

    // Bound without listening, the port refuses connections yet stays reserved, so no other
    // process can start answering on it during the wait.
    LoopbackPort refusing(false);
    writeConfiguration(refusing.port());
    // Shortens the wait from the default 120 seconds; the value also appears in the expected
    // message.
    timeout = 1;
    EXPECT_EQ(run({"register"}), 1);
    EXPECT_EQ(err.str(), "pavlune-printer-setup: daemon is not listening on port " +
                             std::to_string(refusing.port()) + " after 1s\n");
    EXPECT_TRUE(queue.lpadminCalls.empty());
}

// The loopback socket is real, so the wait for the daemon succeeds in each case. What varies is
// the owner reported for it and whether the daemon's account exists.
TEST_F(SetupToolTest, RegisterPointsTheQueueOnlyAtAListenerOfRootOrTheDaemonsAccount) {
    LoopbackPort daemon(true);
    writeConfiguration(daemon.port());
    // An id set apart from root, so that accepting root and accepting the daemon's account are
    // told apart.
    owner = FileOwner{4242, 4242};
    const std::string port = std::to_string(daemon.port());
    struct Case {
        const char* name;
        std::optional<uid_t> listener;
        bool accountExists;
        // With the account present, uid 4242 is accepted in the first case; without it the same
        // uid is refused in the fourth, so root is then the only acceptable owner.
        std::string refusal;  // empty: registered
    };
    const std::vector<Case> cases = {
        {"the daemon's account", 4242, true, ""},
        {"root: the service manager holds the socket", 0, true, ""},
        {"another user took the port", 65534, true,
         "port " + port + " is held by uid 65534, not by the daemon's account _pavluneprint; the queue is not registered"},
        {"no account: only root can be the daemon", 4242, false,
         "port " + port + " is held by uid 4242, not by the daemon's account _pavluneprint; the queue is not registered"},
        {"owner unknown", std::nullopt, true, "cannot tell who listens on port " + port + "; the queue is not registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.lpadminCalls.clear();
        queue.deviceURIs.clear();
        accountExists = c.accountExists;
        // Captures the current case by reference, so it is valid for the runs of this iteration
        // only. It also checks that the tool asks about the configured port.
        portOwner = [&](std::uint16_t asked) {
            EXPECT_EQ(asked, daemon.port());
            return c.listener;
        };
        if (c.refusal.empty()) {
            EXPECT_EQ(run({"register"}), 0) << err.str();
            EXPECT_EQ(queue.deviceURIs.size(), 1u);
            continue;
        }
        EXPECT_EQ(run({"register"}), 1);
        EXPECT_EQ(err.str(), "pavlune-printer-setup: " + c.refusal + "\n");
        // The owner has to be checked before the listening message is printed, or a refused run
        // would leave that line behind.
        EXPECT_EQ(out.str(), "") << "not even \"Daemon is listening\"";
        EXPECT_TRUE(queue.lpadminCalls.empty());
        EXPECT_TRUE(queue.deviceURIs.empty());
    }
}

TEST_F(SetupToolTest, ConfigureGivesTheLogFilesInTheDaemonsFolderToItsAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    owner = FileOwner{4242, 4242};
    fs::create_directories(paths.logDirectory);
    const fs::path outside = folder.path() / "outside.txt";
    // The names cover a plain log, a numbered one and the tool's own log, plus a text file in the
    // same folder and a file outside it.
    for (const fs::path& file : {paths.logDirectory / "printerd.log", paths.logDirectory / "printerd.log.2",
                                 paths.logDirectory / "setup.log", paths.logDirectory / "notes.txt", outside}) {
        writeTextFile(file, "x");
    }
    fs::create_symlink(outside, paths.logDirectory / "link.log");
    // A hard link shares its inode with the outside file, so changing the owner through this name
    // would show up on outside.txt. That is why the check below lists the outside file and not
    // this name.
    fs::create_hard_link(outside, paths.logDirectory / "second-name.log");
    // Opening a FIFO for reading blocks until a writer appears, so a tool that opened it that way
    // would hang here.
    ASSERT_EQ(::mkfifo((paths.logDirectory / "fifo.log").c_str(), 0600), 0);

    ASSERT_EQ(run({"configure"}), 0) << err.str();
    // lstat reports the link's own owner, so a changed link is noticed even if its target was left
    // alone.
    const auto ownerOf = [](const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_uid;
    };
    for (const char* name : {"printerd.log", "printerd.log.2", "setup.log"}) {
        EXPECT_EQ(ownerOf(paths.logDirectory / name), 4242u) << name;
    }
    // Not a log, a link to elsewhere, a second name of a file elsewhere, a FIFO: left alone.
    for (const fs::path& path : {paths.logDirectory / "notes.txt", outside, paths.logDirectory / "link.log",
                                 paths.logDirectory / "fifo.log"}) {
        EXPECT_EQ(ownerOf(path), 0u) << path;
    }
}

TEST(ListenerOwnerTest, NamesTheAccountBehindTheListenerOnAPort) {
    {
        // The inner scope closes the listener before the next part begins.
        LoopbackPort listening(true);
        EXPECT_EQ(listenerOwner(listening.port()), ::geteuid());
    }
    LoopbackPort refusing(false);
    // Being bound is not enough: without listen there is no listener to name, and the result is
    // empty.
    EXPECT_EQ(listenerOwner(refusing.port()), std::nullopt);

    // A socket of both families on every address takes loopback connections too.
    UniqueFd both(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so the port is 0 and the system chooses it; the real one is read back below for the
    // lookup.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(both.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(both.get(), 4), 0);
    socklen_t length = sizeof any;
    ::getsockname(both.get(), reinterpret_cast<sockaddr*>(&any), &length);
    EXPECT_EQ(listenerOwner(ntohs(any.sin6_port)), ::geteuid());
}

TEST(ListenerOwnerTest, ASquatterOfAnotherAccountIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root to start";
    // The constructor returns only after the child has reported its port, by which time it is
    // already listening, so the lookup needs no wait.
    const PortSquatter squatter(65534);
    EXPECT_EQ(listenerOwner(squatter.port()), 65534u);
}

// Removing a queue that is not there is no error: a non-zero lpadmin status, including a negative
// one, changes only the text on standard output. Each case expects exactly one removal call, hence
// the clearing before each run.
TEST_F(SetupToolTest, UnregisterEndsWithZeroWhateverTheQueueToolSays) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Printer Pavlune is removed\n"},
        {1, "Printer was not registered (lpadmin status 1)\n"},
        {-1, "Printer was not registered (lpadmin status -1)\n"},
    };
    for (const auto& [status, text] : cases) {
        queue.lpadminCalls.clear();
        queue.lpadminStatuses = {status};
        EXPECT_EQ(run({"unregister"}), 0);
        EXPECT_EQ(out.str(), text);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(queue.lpadminCalls, (std::vector<std::vector<std::string>>{{"-x", "Pavlune"}}));
    }
}

}  // namespace
