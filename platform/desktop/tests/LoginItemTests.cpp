/*
 * Checks the autostart entry that LoginItem writes, reads, removes and restores. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, so the entry under test is never the one of the
 * user running the tests. Some tests look only at the text that entryText builds, the others at
 * the file after registerProgram, unregister or restore, including a user's copy that has to
 * survive and a path that is no regular file.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "LoginItem.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "TestFiles.h"

using namespace pavlune;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // A fresh configuration folder has no autostart folder yet. The stream below is a temporary,
    // so the file is closed and complete on return.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The value of a key of the entry; "<none>" when it has no such line.
std::string value(const std::string& text, const std::string& key) {
    // The newline in front and the "=" behind make the key match whole: "Name" does not find
    // "Name[ja]=". They are also the 2 added below: "\nExec=" is 4 + 2 characters long. A key on
    // the very first line is not found, which is where the group header stands.
    const auto start = text.find("\n" + key + "=");
    if (start == std::string::npos) return "<none>";
    const auto from = start + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

std::string execLine(const std::string& text) { return value(text, "Exec"); }

class LoginItemTest : public ::testing::Test {
protected:
    // Must stay the first member, as the two below take their paths from it while they are
    // initialised.
    TestFolder folder;
    ScopedVariable config{"XDG_CONFIG_HOME", folder.path().c_str()};
    std::filesystem::path entry = folder.path() / "autostart" / "pavlune-menubar.desktop";
};

}  // namespace

TEST_F(LoginItemTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    EXPECT_EQ(LoginItem::entryPath(), entry);
    LoginItem::registerProgram("/usr/bin/pavlune-menubar");
    const std::string text = readTextFile(entry);
    // The argument tells a start at login from one by the user.
    EXPECT_EQ(execLine(text), "\"/usr/bin/pavlune-menubar\" --autostart");
    EXPECT_FALSE(LoginItem::isTurnedOff(text));
    // The mask leaves the nine permission bits: writable by the owner, readable by everyone,
    // executable by no one.
    EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    LoginItem::unregister();
    EXPECT_FALSE(std::filesystem::exists(entry));
    LoginItem::unregister();  // nothing there: no failure
}

TEST_F(LoginItemTest, ExecQuotesThePathAsTheFormatWants) {
    // Two layers of escaping meet here. Inside the quotes a backslash goes before ", `, $ and \,
    // and then the file format doubles every backslash: a"b becomes a\"b and is written a\\"b,
    // while one backslash ends up as four. A percent sign is doubled because a single one starts a
    // field code.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/My Apps/pavlune-menubar", R"("/opt/My Apps/pavlune-menubar" --autostart)"},
        {R"(/opt/a"b/p)", R"("/opt/a\\"b/p" --autostart)"},
        {"/opt/$HOME/`x`/p", R"("/opt/\\$HOME/\\`x\\`/p" --autostart)"},
        {R"(/opt/back\slash/p)", R"("/opt/back\\\\slash/p" --autostart)"},
        {"/opt/100%/p", R"("/opt/100%%/p" --autostart)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(execLine(LoginItem::entryText(c.program)), c.exec);
    }
    EXPECT_THROW(LoginItem::entryText("relative/pavlune-menubar"), std::invalid_argument);
    // A newline in the path would end the Exec line and turn the rest into a line of its own.
    EXPECT_THROW(LoginItem::entryText("/opt/a\nb"), std::invalid_argument);
}

// The entry is named as the interface names the product: the English catalog's name by default,
// the Japanese one for a Japanese desktop; never the program's internal name.
TEST_F(LoginItemTest, TheEntryIsNamedAsTheInterfaceNamesTheProduct) {
    const std::string text = LoginItem::entryText("/usr/bin/pavlune-menubar");
    EXPECT_EQ(value(text, "Name"), "Brelwick");
    EXPECT_EQ(value(text, "Name[ja]"), "パヴルン");
    // Other languages get no line, so such a desktop falls back to the plain Name.
    EXPECT_EQ(value(text, "Name[de]"), "<none>");
}

TEST_F(LoginItemTest, TheEntryPassesTheDesktopFileValidator) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    // The space and the quotes in the path put the escaping before the validator too.
    LoginItem::registerProgram("/opt/My \"Apps\"/pavlune-menubar");
    QProcess process;
    // Complaints on either channel land in one output, which has to be empty: a remark that leaves
    // the exit status at 0 fails the test as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, {QString::fromStdString(entry.string())});
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAll().toStdString(), "");
}

TEST_F(LoginItemTest, ACopyTheUserTurnedOffIsLeftAsItIs) {
    // Either key turns the entry off, with or without spaces around the "=", but only in the main
    // group: Hidden=true under [Desktop Action x] does not count.
    const struct {
        const char* text;
        bool turnedOff;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/old\nHidden=true\n", true},
        {"[Desktop Entry]\nExec=/old\nX-GNOME-Autostart-enabled = false\n", true},
        {"[Desktop Entry]\nExec=/old\n[Desktop Action x]\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/old\nHidden=false\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(entry, c.text);
        EXPECT_EQ(LoginItem::isTurnedOff(c.text), c.turnedOff);
        LoginItem::registerProgram("/usr/bin/pavlune-menubar");
        if (c.turnedOff) {
            EXPECT_EQ(readTextFile(entry), c.text);
        } else {
            // An entry that is not turned off is replaced as a whole, so nothing of /old remains.
            EXPECT_EQ(readTextFile(entry), LoginItem::entryText("/usr/bin/pavlune-menubar"));
        }
    }
}

TEST_F(LoginItemTest, SnapshotAndRestorePutBackExactlyWhatWasThere) {
    EXPECT_EQ(LoginItem::snapshot(), std::nullopt);
    // Mixed line ends and a comment would be lost if the entry were parsed and written anew; the
    // copy has to be kept byte for byte.
    const std::string userCopy = "[Desktop Entry]\r\nExec=/x\r\nHidden=true\r\n# the user's own\n";
    writeFile(entry, userCopy);
    const auto saved = LoginItem::snapshot();
    LoginItem::unregister();
    LoginItem::restore(saved);
    EXPECT_EQ(readTextFile(entry), userCopy);

    // An empty snapshot stands for "there was no entry", so restoring it removes the file that is
    // there now.
    LoginItem::restore(std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(LoginItemTest, AFifoAtTheEntryIsAFailureNotAWait) {
    std::filesystem::create_directories(entry.parent_path());
    // Opening a FIFO to read normally blocks until a writer comes, so a plain read here would
    // hang. Both calls have to throw instead, and the FIFO stays in place.
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    EXPECT_THROW(LoginItem::snapshot(), std::runtime_error);
    EXPECT_THROW(LoginItem::registerProgram("/usr/bin/pavlune-menubar"), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_fifo(entry));
}
