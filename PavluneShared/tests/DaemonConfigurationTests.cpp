#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonConfiguration.h"
#include "Error.h"
#include "Json.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

// Clears the umask for one scope, so only the code's own mode choice counts.
struct NoUmask {
    mode_t saved = ::umask(0);
    ~NoUmask() { ::umask(saved); }
};

DaemonConfiguration sampleConfiguration() {
    return {"pavlune", "q9Vd3kP_x-7LmN2bR4tY6uW8zA0cE1fG3hJ5kL7mN9p", 9563,
            "3f2504e0-4f89-41d3-9a0c-0305e82c3301"};
}

}  // namespace

TEST(DaemonConfiguration, SavesTheExactTextAndLoadsItBack) {
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    const DaemonConfiguration written = sampleConfiguration();
    written.save(file);
    EXPECT_EQ(readTextFile(file),
              "{\n"
              "  \"authSecret\" : \"q9Vd3kP_x-7LmN2bR4tY6uW8zA0cE1fG3hJ5kL7mN9p\",\n"
              "  \"authUser\" : \"pavlune\",\n"
              "  \"port\" : 9563,\n"
              "  \"printerUUID\" : \"3f2504e0-4f89-41d3-9a0c-0305e82c3301\"\n"
              "}");
    EXPECT_EQ(DaemonConfiguration::load(file), written);
    // Only the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(DaemonConfiguration, EscapesTextsAsTheFilesEarlierWriterDid) {
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    DaemonConfiguration odd{"us\"er\\", "a/b\n\x01", 0, "ü"};
    EXPECT_EQ(odd.encoded(),
              "{\n"
              "  \"authSecret\" : \"a\\/b\\n\\u0001\",\n"
              "  \"authUser\" : \"us\\\"er\\\\\",\n"
              "  \"port\" : 0,\n"
              "  \"printerUUID\" : \"ü\"\n"
              "}");
    odd.save(file);
    EXPECT_EQ(DaemonConfiguration::load(file), odd);

    // Text that is not UTF-8 cannot be written as JSON; the old file stays.
    DaemonConfiguration broken = sampleConfiguration();
    broken.authSecret = "\xff";
    EXPECT_THROW(broken.save(file), JsonError);
    EXPECT_EQ(DaemonConfiguration::load(file), odd);
}

TEST(DaemonConfiguration, RefusesFilesThatDoNotDecode) {
    const std::string uuid = "\"printerUUID\":\"3f2504e0-4f89-41d3-9a0c-0305e82c3301\"";
    const std::string creds = "\"authUser\":\"pavlune\",\"authSecret\":\"s\",";
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"port above 16 bits", "{" + creds + "\"port\":70000," + uuid + "}"},
        {"negative port", "{" + creds + "\"port\":-1," + uuid + "}"},
        {"port as text", "{" + creds + "\"port\":\"9563\"," + uuid + "}"},
        {"port as Boolean", "{" + creds + "\"port\":true," + uuid + "}"},
        {"fractional port", "{" + creds + "\"port\":9563.5," + uuid + "}"},
        {"null port", "{" + creds + "\"port\":null," + uuid + "}"},
        {"missing printerUUID", "{" + creds + "\"port\":9563}"},
        {"missing authUser", "{\"authSecret\":\"s\",\"port\":9563," + uuid + "}"},
        {"missing authSecret", "{\"authUser\":\"u\",\"port\":9563," + uuid + "}"},
        {"missing port", "{" + creds + uuid + "}"},
        {"user as number", "{\"authUser\":1,\"authSecret\":\"s\",\"port\":9563," + uuid + "}"},
        // Basic credentials of nothing ("Og==") would let anyone in.
        {"empty user", "{\"authUser\":\"\",\"authSecret\":\"s\",\"port\":9563," + uuid + "}"},
        {"empty secret", "{\"authUser\":\"u\",\"authSecret\":\"\",\"port\":9563," + uuid + "}"},
        {"not JSON", "port=9563"},
        {"empty file", ""},
        {"top-level array", "[" + creds + "9563]"},
        {"top-level text", "\"pavlune\""},
        {"not UTF-8", "{" + creds + "\"port\":9563,\"printerUUID\":\"\xff\"}"},
    };
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    for (const auto& c : refused) {
        writeTextFile(file, c.text);
        EXPECT_THROW(DaemonConfiguration::load(file), JsonError) << c.what;
    }

    // Other keys are ignored; the port's whole range is accepted.
    writeTextFile(file, "{" + creds + "\"port\":65535," + uuid + ",\"extra\":[1,{}]}");
    const DaemonConfiguration loaded = DaemonConfiguration::load(file);
    EXPECT_EQ(loaded.port, 65535);
    EXPECT_EQ(loaded.authSecret, "s");

    EXPECT_THROW(DaemonConfiguration::load(folder.path() / "missing.json"), SystemError);
    EXPECT_THROW(DaemonConfiguration::load(folder.path()), SystemError);
}

TEST(DaemonConfiguration, FIFOInPlaceOfTheFileIsRefusedWithoutBlocking) {
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A blocking open would wait here for a writer that never comes.
    for (const auto access : {DaemonConfiguration::FileAccess::any, DaemonConfiguration::FileAccess::ownerOnly}) {
        EXPECT_THROW(DaemonConfiguration::load(file, access), SystemError);
    }
}

TEST(DaemonConfiguration, OwnerOnlyReadRefusesAFileOpenToGroupOrOthers) {
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    sampleConfiguration().save(file);
    const struct {
        mode_t mode;
        bool refused;
    } cases[] = {{0600, false}, {0400, false}, {0700, false}, {0640, true}, {0604, true},
                 {0644, true},  {0620, true},  {0602, true},  {0601, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // The setup tool reads any file it is about to rewrite owner-only.
        EXPECT_EQ(DaemonConfiguration::load(file), sampleConfiguration()) << std::oct << c.mode;
        if (!c.refused) {
            EXPECT_EQ(DaemonConfiguration::load(file, DaemonConfiguration::FileAccess::ownerOnly), sampleConfiguration());
            continue;
        }
        try {
            DaemonConfiguration::load(file, DaemonConfiguration::FileAccess::ownerOnly);
            ADD_FAILURE() << std::oct << c.mode << " was read";
        } catch (const DaemonConfigurationAccessError& error) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
            EXPECT_EQ(error.description(), file.string() + " is open to group or others (mode " + mode +
                                               "); run pavlune-printer-setup configure to make it owner-only");
        }
    }
}

TEST(DaemonConfiguration, FileIsOwnerOnlyWhateverTheUmask) {
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    writeTextFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    {
        const NoUmask noUmask;
        sampleConfiguration().save(file);
    }

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(DaemonConfiguration::load(file), sampleConfiguration());
}

TEST(DaemonConfiguration, GivenOwnerIsApplied) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TestFolder folder;
    const fs::path file = folder.path() / "printerd.json";
    {
        const NoUmask noUmask;
        sampleConfiguration().save(file, FileOwner{65534, 65534});
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DaemonConfiguration, DeviceURIsKeepTheHostWhateverTheCredentials) {
    EXPECT_EQ(DaemonConfiguration::publicDeviceURI(9563), "ipp://localhost:9563/ipp/print");
    EXPECT_EQ(DaemonConfiguration::publicDeviceURI(0), "ipp://localhost:0/ipp/print");

    const struct {
        std::string user, secret, userinfo;
    } cases[] = {
        {"pavlune", "q9Vd3kP_x-7LmN2bR4tY6uW8zA0cE1fG3hJ5kL7mN9p",
         "pavlune:q9Vd3kP_x-7LmN2bR4tY6uW8zA0cE1fG3hJ5kL7mN9p"},
        {"pavlune", "p@evil.example:80/x", "pavlune:p%40evil.example%3A80%2Fx"},
        {"a:b@c", "~.-_", "a%3Ab%40c:~.-_"},
        {"us er", "100%?#[]", "us%20er:100%25%3F%23%5B%5D"},
        {"\xc3\xa9", "", "%C3%A9:"},
    };
    for (const auto& c : cases) {
        const DaemonConfiguration configuration{c.user, c.secret, 9563, "u"};
        const std::string uri = configuration.deviceURI();
        EXPECT_EQ(uri, "ipp://" + c.userinfo + "@localhost:9563/ipp/print") << c.secret;
        // Exactly one "@", the one before the host; without the credentials it is the public URI.
        EXPECT_EQ(uri.find('@'), uri.rfind('@')) << uri;
        const std::string withoutCredentials = "ipp://" + uri.substr(uri.find('@') + 1);
        EXPECT_EQ(withoutCredentials, DaemonConfiguration::publicDeviceURI(9563));
    }
}

TEST(DaemonConfiguration, SecretIsUnpaddedBase64URLOfTheRandomBytes) {
    const auto counting = [](std::size_t n) {
        std::vector<unsigned char> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
        return bytes;
    };
    EXPECT_EQ(DaemonConfiguration::generateSecret(counting), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    const auto highBits = [](std::size_t n) {
        std::vector<unsigned char> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = i % 2 == 0 ? 0xfb : 0xff;
        return bytes;
    };
    EXPECT_EQ(DaemonConfiguration::generateSecret(highBits), "-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8");
}

TEST(DaemonConfiguration, FailingRandomSourceMakesNoSecret) {
    const auto failing = [](std::size_t) -> std::vector<unsigned char> { throw SystemError(ENOSYS, "getrandom"); };
    EXPECT_THROW(DaemonConfiguration::generateSecret(failing), SystemError);
    const auto short_ = [](std::size_t n) { return std::vector<unsigned char>(n - 1, 7); };
    EXPECT_THROW(DaemonConfiguration::generateSecret(short_), SystemError);
    const auto none = [](std::size_t) { return std::vector<unsigned char>(); };
    EXPECT_THROW(DaemonConfiguration::generateSecret(none), SystemError);
}

TEST(DaemonConfiguration, GeneratedSecretsAre43URLSafeCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string secret = DaemonConfiguration::generateSecret();
        ASSERT_EQ(secret.size(), 43u) << secret;
        for (char c : secret) {
            const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_';
            ASSERT_TRUE(allowed) << secret;
        }
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 500u);
}
