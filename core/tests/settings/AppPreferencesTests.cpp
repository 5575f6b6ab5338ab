/*
 * Tests AppPreferences and the UserDefaults store beneath it against real INI files in temporary
 * folders. The fixture holds one store and the preferences built on it. Values go in through the
 * preferences and are checked through a rebuilt pair of objects or in the raw text of the file. A
 * new value can be read back at once, but reaches the disk on a later turn of the event loop, so
 * text checks run the pending events first. The later tests drive UserDefaults alone: how it reads
 * texts as truth values, numbers and dates, what it does with a damaged file, and how often it
 * rewrites a sound one.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/AppPreferences.h"
#include "DecimalText.h"
#include "settings/Decimal.h"
#include "settings/MarketProfile.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "settings/UserDefaults.h"
#include "RunTask.h"

using namespace pavlune;
using namespace std::chrono_literals;

namespace {

using testing_support::dec;

// A plain substring search: a part that ends in "\n" also pins the end of its line, but nothing
// pins the beginning.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file once the writes made so far have reached it (on a later turn of the event loop).
std::string onDisk(const std::filesystem::path& file) {
    testing_support::drainEvents();
    return readTextFile(file);
}

// Preferences over a real INI file in a fresh folder; `reopen` starts over from the file alone.
class AppPreferencesTest : public testing::Test {
protected:
    void reopen() {
        // The preferences were built on *defaults, so they must go before the next line replaces
        // that store.
        preferences.reset();
        defaults = std::make_unique<UserDefaults>(file);
        preferences = std::make_unique<AppPreferences>(*defaults);
    }
    // Writes the file by hand, as another program (or a person) might.
    void writeFile(const std::string& text) {
        // The old objects first: they write what they still hold when they go.
        preferences.reset();
        defaults.reset();
        // The fixture names this folder but does not make it, so the first handwritten file would
        // have nowhere to go.
        std::filesystem::create_directories(file.parent_path());
        writeTextFile(file, text);
        reopen();
    }
    std::string fileText() const { return onDisk(file); }

    // The order of these four members matters. Each initializer uses the member above it, and
    // destruction runs backwards: the preferences go before their store, and the store can still
    // write its last values while the folder object lives.
    TestFolder folder;
    std::filesystem::path file = folder.path() / "config" / "Pavlune" / "Pavlune.conf";
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file);
    std::unique_ptr<AppPreferences> preferences = std::make_unique<AppPreferences>(*defaults);
};

// Without a file, flags read as false and versions and dates as nullopt. The price alone has a
// real fallback, the default of the market asked for, which is 0.15 for US.
TEST_F(AppPreferencesTest, AbsentKeysGiveTheDefaults) {
    EXPECT_FALSE(preferences->setupGuideCompleted());
    EXPECT_FALSE(preferences->termsAccepted());
    EXPECT_FALSE(preferences->firstPrintSucceeded());
    EXPECT_EQ(preferences->pendingEulaVersion(), std::nullopt);
    EXPECT_EQ(preferences->eulaVersion("a"), std::nullopt);
    EXPECT_FALSE(preferences->hasAnyEulaAgreement());
    EXPECT_EQ(preferences->unitPrice(MarketProfile::resolve("US")), dec("0.15"));
    EXPECT_EQ(preferences->notifiedUpdateVersion(), std::nullopt);
    EXPECT_EQ(preferences->minimumSupportedVersion(), std::nullopt);
    EXPECT_EQ(preferences->firstLaunchDate(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading writes nothing";
}

TEST_F(AppPreferencesTest, ValuesSurviveANewInstanceAsPlainTexts) {
    const auto launched = std::chrono::system_clock::time_point(1718022896789ms);
    preferences->setSetupGuideCompleted(true);
    preferences->setTermsAccepted(true);
    preferences->setFirstPrintSucceeded(true);
    preferences->setPendingEulaVersion(1.5);
    preferences->setEulaVersion(2, "team/alice");  // "/" would make an INI group of a key
    preferences->setEulaVersion(3, "bob");
    preferences->setUnitPrice(dec("0.20"), MarketProfile::resolve("CH"));
    preferences->setNotifiedUpdateVersion("2.1.0");
    preferences->setMinimumSupportedVersion("1.9");
    // The extra 123 microseconds must be lost on the way to the file, whose text stops at .789Z;
    // the value read back therefore equals launched itself.
    preferences->setFirstLaunchDate(launched + 123us);

    reopen();
    EXPECT_TRUE(preferences->setupGuideCompleted());
    EXPECT_TRUE(preferences->termsAccepted());
    EXPECT_TRUE(preferences->firstPrintSucceeded());
    EXPECT_EQ(preferences->pendingEulaVersion(), 1.5);
    EXPECT_EQ(preferences->eulaVersion("team/alice"), 2.0);
    // The slash must not split the account name. The name is a key inside one JSON text, so no
    // entry for "team" may appear beside "team/alice".
    EXPECT_EQ(preferences->eulaVersion("team"), std::nullopt);
    EXPECT_EQ(preferences->eulaVersion("bob"), 3.0);
    EXPECT_EQ(preferences->unitPrice(MarketProfile::resolve("CH")).toString(), "0.2");
    EXPECT_EQ(preferences->notifiedUpdateVersion(), "2.1.0");
    EXPECT_EQ(preferences->minimumSupportedVersion(), "1.9");
    EXPECT_EQ(preferences->firstLaunchDate(), launched);  // to the millisecond

    const std::string text = fileText();
    // QSettings falls back to @Variant(...) or @DateTime(...) for types it cannot write as plain
    // text. Their absence shows that the store hands it texts.
    EXPECT_FALSE(contains(text, "@Variant")) << text;
    EXPECT_FALSE(contains(text, "@DateTime")) << text;
    EXPECT_FALSE(contains(text, "[team]")) << text;
    // The price is stored with the code of its market, and 0.20 loses its trailing zero. The
    // agreements share one key as a JSON object with sorted names, and whole versions keep a
    // decimal place, 3.0 and not 3. QSettings escapes the inner quotes and puts outer ones around
    // the text because it contains a comma.
    for (const char* line : {"setupGuideCompleted=true\n", "pendingEulaVersion=1.5\n", "savingsUnitPrice=0.2\n",
                             "savingsUnitPriceMarket=CH\n", "firstLaunchDate=2024-06-10T12:34:56.789Z\n",
                             R"(eulaAgreements="{\"bob\":3.0,\"team/alice\":2.0}")"}) {
        EXPECT_TRUE(contains(text, line)) << line << " in\n" << text;
    }
}

TEST_F(AppPreferencesTest, SettingNothingRemovesTheKey) {
    preferences->setPendingEulaVersion(1);
    preferences->setNotifiedUpdateVersion("2.0");
    preferences->setMinimumSupportedVersion("1.0");
    preferences->setFirstLaunchDate(std::chrono::system_clock::now());
    // The values set above give these calls something to remove; nullopt has to delete the key,
    // not store an empty text.
    preferences->setPendingEulaVersion(std::nullopt);
    preferences->setNotifiedUpdateVersion(std::nullopt);
    preferences->setMinimumSupportedVersion(std::nullopt);
    preferences->setFirstLaunchDate(std::nullopt);
    for (const char* key : {"pendingEulaVersion", "notifiedUpdateVersion", "minimumSupportedVersion", "firstLaunchDate"}) {
        // Checked in both places: the store answers at once, while the file follows after the
        // events have run.
        EXPECT_FALSE(defaults->contains(key)) << key;
        EXPECT_FALSE(contains(fileText(), key)) << key;
    }
}

// A version lower than the stored one is ignored: 1 after 2 leaves 2, while 1 after 0.5 gives 1.
// Removing an account's entry is the way to forget its version, and leaves the other accounts
// alone.
TEST_F(AppPreferencesTest, AgreementVersionsOnlyRise) {
    preferences->setEulaVersion(2, "a");
    preferences->setEulaVersion(1, "a");
    EXPECT_EQ(preferences->eulaVersion("a"), 2.0);
    preferences->setEulaVersion(0.5, "b");
    preferences->setEulaVersion(1, "b");
    EXPECT_EQ(preferences->eulaVersion("b"), 1.0);
    preferences->removeEulaAgreement("a");
    EXPECT_EQ(preferences->eulaVersion("a"), std::nullopt);
    EXPECT_EQ(preferences->eulaVersion("b"), 1.0);
}

TEST_F(AppPreferencesTest, PendingAgreementIsClaimedByTheSignedInAccount) {
    // With nothing pending, a claim must not create an entry for the account.
    preferences->claimPendingEulaAgreement("a");
    EXPECT_FALSE(preferences->hasAnyEulaAgreement());
    preferences->setPendingEulaVersion(2);
    // A pending version already counts as an agreement, though no account holds one yet.
    EXPECT_TRUE(preferences->hasAnyEulaAgreement());
    preferences->setEulaVersion(3, "a");
    // The higher version wins, so the account keeps 3 over the pending 2. The pending value is
    // used up all the same, or a later account could claim it too.
    preferences->claimPendingEulaAgreement("a");
    EXPECT_EQ(preferences->eulaVersion("a"), 3.0);
    EXPECT_EQ(preferences->pendingEulaVersion(), std::nullopt);
    preferences->setPendingEulaVersion(2);
    preferences->claimPendingEulaAgreement("b");
    EXPECT_EQ(preferences->eulaVersion("b"), 2.0);
}

TEST_F(AppPreferencesTest, NonNumberAgreementEntriesAreInvisibleAndGoAtTheNextWrite) {
    // Once the C++ escapes are resolved, the file holds a JSON object whose values are the text
    // "2", null and true. None is a number, and the text "2" is not converted into one.
    writeFile("[General]\neulaAgreements=\"{\\\"a\\\":\\\"2\\\",\\\"b\\\":null,\\\"c\\\":true}\"\n");
    EXPECT_EQ(preferences->eulaVersion("a"), std::nullopt);
    EXPECT_EQ(preferences->eulaVersion("c"), std::nullopt);
    EXPECT_FALSE(preferences->hasAnyEulaAgreement());
    preferences->setEulaVersion(1, "d");
    // The object is rebuilt from its number entries plus the new one, so a, b and c are gone. A
    // single entry brings no comma, hence no outer quotes here.
    EXPECT_TRUE(contains(fileText(), R"(eulaAgreements={\"d\":1.0})")) << fileText();
}

// The flag eulaAgreementsMigrated decides whether the migration runs at all. The version found
// goes to the account if there is one, and otherwise waits as the pending version.
TEST_F(AppPreferencesTest, MigratesTheOlderAcceptedVersionOnce) {
    // An older version and no account: it becomes the pending acceptance.
    writeFile("[General]\nacceptedEulaVersion=1\n");
    preferences->migrateLegacyEulaAgreement(std::nullopt);
    EXPECT_EQ(preferences->pendingEulaVersion(), 1.0);
    EXPECT_FALSE(defaults->contains("acceptedEulaVersion"));
    EXPECT_EQ(defaults->boolValue("eulaAgreementsMigrated"), true);
    const std::string afterFirst = fileText();
    preferences->setPendingEulaVersion(std::nullopt);
    // The older key is put back by hand to tempt a second run. Because the flag is set, the key is
    // neither read nor removed, and the 5 stays.
    defaults->setDouble("acceptedEulaVersion", 5);
    preferences->migrateLegacyEulaAgreement("a");
    EXPECT_EQ(preferences->eulaVersion("a"), std::nullopt) << "a second run changes nothing";
    EXPECT_EQ(defaults->doubleValue("acceptedEulaVersion"), 5.0);

    // No older version, but a completed setup guide and an account: the account gets 1.0.
    writeFile("[General]\nsetupGuideCompleted=true\n");
    // writeFile() replaced the whole text and with it the flag, so the migration runs afresh in
    // this case and in those below.
    preferences->migrateLegacyEulaAgreement("a");
    EXPECT_EQ(preferences->eulaVersion("a"), 1.0);
    EXPECT_EQ(preferences->pendingEulaVersion(), std::nullopt);

    // Terms accepted, no account, a higher pending version already: the pending one stays.
    writeFile("[General]\ntermsAccepted=true\npendingEulaVersion=2\n");
    preferences->migrateLegacyEulaAgreement(std::nullopt);
    EXPECT_EQ(preferences->pendingEulaVersion(), 2.0);

    // Nothing to migrate: only the flag is set.
    writeFile("[General]\nsetupGuideCompleted=false\n");
    preferences->migrateLegacyEulaAgreement("a");
    // A setupGuideCompleted that is present but false counts as not completed. Comparing the whole
    // text shows that no agreement key slipped in; QSettings writes the keys in sorted order.
    EXPECT_EQ(fileText(), "[General]\neulaAgreementsMigrated=true\nsetupGuideCompleted=false\n");
}

TEST_F(AppPreferencesTest, UnitPriceIsKeptPerMarket) {
    const MarketProfile& japan = MarketProfile::resolve("JP");
    const MarketProfile& us = MarketProfile::resolve("US");
    preferences->setUnitPrice(dec("20"), japan);
    // One price is stored together with its market. The stored 20 belongs to JP, so US must get
    // its own default and not 20 dollars a page.
    EXPECT_EQ(preferences->unitPrice(us), us.defaultPrintCostPerPage);
    EXPECT_EQ(preferences->unitPrice(japan), dec("20"));

    // The older yen value serves Japan only, until a price is set.
    writeFile("[General]\nsavingsUnitPriceYen=12\n");
    EXPECT_EQ(preferences->unitPrice(japan), dec("12"));
    EXPECT_EQ(preferences->unitPrice(us), us.defaultPrintCostPerPage);
    // Setting a price for one market also drops the older yen key. Japan then falls back to its
    // default of 15, no longer to 12.
    preferences->setUnitPrice(dec("0.12"), us);
    EXPECT_FALSE(defaults->contains("savingsUnitPriceYen"));
    EXPECT_EQ(preferences->unitPrice(japan), japan.defaultPrintCostPerPage);
    EXPECT_EQ(preferences->unitPrice(us), dec("0.12"));
}

TEST_F(AppPreferencesTest, ForeignValuesReadAsDefaultsAndStayInTheFile) {
    // Each known key holds something its reader must refuse: a phrase for a flag, "nan" for a
    // version, a JSON array where an object belongs, prices out of range. The last key is unknown
    // to the preferences.
    const std::string foreign =
        "[General]\n"
        "setupGuideCompleted=yes please\n"
        "pendingEulaVersion=nan\n"
        "savingsUnitPrice=-5\n"
        "savingsUnitPriceMarket=US\n"
        "savingsUnitPriceYen=1000\n"
        "eulaAgreements=\"[1,2]\"\n"
        "firstLaunchDate=2024-06-10T12:34:56\n"
        "somebodyElses=kept\n";
    writeFile(foreign);
    EXPECT_FALSE(preferences->setupGuideCompleted());
    EXPECT_EQ(preferences->pendingEulaVersion(), std::nullopt);
    EXPECT_FALSE(preferences->hasAnyEulaAgreement());
    // A stored price out of range is dropped for the default, not moved to the nearest limit: -5
    // gives 0.15 and not 0, and 1000 yen gives 15 and not 999.
    EXPECT_EQ(preferences->unitPrice(MarketProfile::resolve("US")), dec("0.15"));  // never negative savings
    EXPECT_EQ(preferences->unitPrice(MarketProfile::resolve("JP")), dec("15"));    // above the yen maximum
    EXPECT_EQ(preferences->firstLaunchDate(), std::nullopt);                        // no zone: no date

    preferences->setNotifiedUpdateVersion("2.0");
    // The unreadable pending version counts as none, so this claim must leave both it and the
    // agreements array untouched.
    preferences->claimPendingEulaAgreement("a");
    // One line is new, notifiedUpdateVersion. The rest keeps its text and is merely sorted, so a
    // value that could not be read is not lost by writing another key.
    EXPECT_EQ(fileText(),
              "[General]\n"
              "eulaAgreements=\"[1,2]\"\n"
              "firstLaunchDate=2024-06-10T12:34:56\n"
              "notifiedUpdateVersion=2.0\n"
              "pendingEulaVersion=nan\n"
              "savingsUnitPrice=-5\n"
              "savingsUnitPriceMarket=US\n"
              "savingsUnitPriceYen=1000\n"
              "setupGuideCompleted=yes please\n"
              "somebodyElses=kept\n");
    // Odd values in a well-formed INI file are not damage, so no copy is made.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
}

TEST(UserDefaults, TruthAndNumberReadings) {
    TestFolder folder;
    const auto file = folder.path() / "Pavlune.conf";
    // A truth value is the word true or false in the spellings shown, or a number, where zero is
    // false and the rest true: -1 and 2.5 give true, 0.0 gives false.
    writeTextFile(file,
                  "[General]\n"
                  "t1=true\nt2=TRUE\nt3=True\nt4=1\nt5=2.5\nt6=-1\nt7=1e3\n"
                  "f1=false\nf2=FALSE\nf3=0\nf4=0.0\n"
                  "u1=yes please\nu2=yes\nu3=\nu4=nan\nu5=1,5\nu6=\"1,5\"\nu7=inf\nu8=0x1\nu9=+1\n");
    UserDefaults defaults(file);
    for (const char* key : {"t1", "t2", "t3", "t4", "t5", "t6", "t7"}) EXPECT_EQ(defaults.boolValue(key), true) << key;
    for (const char* key : {"f1", "f2", "f3", "f4"}) EXPECT_EQ(defaults.boolValue(key), false) << key;
    // These give nullopt and not false or 0, so a caller can tell an unreadable value from a real
    // one. Hexadecimal, a leading plus and a decimal comma are refused too.
    for (const char* key : {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "absent"}) {
        EXPECT_EQ(defaults.boolValue(key), std::nullopt) << key;
        EXPECT_EQ(defaults.doubleValue(key), std::nullopt) << key;
    }
    EXPECT_EQ(defaults.doubleValue("t5"), 2.5);
    EXPECT_EQ(defaults.doubleValue("t7"), 1000.0);
    EXPECT_EQ(defaults.stringValue("t4"), "1");
    EXPECT_EQ(defaults.stringValue("u5"), std::nullopt) << "an unquoted comma makes a list";
    EXPECT_EQ(defaults.stringValue("u6"), "1,5");
    // The key u3 has an empty value: nothing to read as a number, but contains() asks for the key
    // alone.
    EXPECT_TRUE(defaults.contains("u3"));
}

TEST(UserDefaults, WritesTextsThatReadBackUnchanged) {
    TestFolder folder;
    const auto file = folder.path() / "Pavlune.conf";
    // 0.1 and 1/3 have no exact binary form and the last number is the largest finite double, so
    // too few digits in the text would show up as a different value.
    const std::vector<double> numbers = {0.1, 1.0 / 3, -2, 1e22, 1.7976931348623157e308};
    // Each text holds something the INI format or QSettings could treat specially: a leading @,
    // separators, quotes, outer spaces, a line break, non-ASCII letters, backslashes, or nothing
    // at all.
    const std::vector<std::string> texts = {"@Variant(QDate)", "a, b; c = d", "\"quoted\"", " padded ", "line\nbreak",
                                            "caf\u00E9 \u2019", "\\back\\slash", ""};
    {
        // The scope ends the first store, which writes what it still holds as it goes, so no turn
        // of the event loop is needed before the second one reads.
        UserDefaults defaults(file);
        for (std::size_t i = 0; i < numbers.size(); ++i) defaults.setDouble("n" + std::to_string(i), numbers[i]);
        for (std::size_t i = 0; i < texts.size(); ++i) defaults.setString("s" + std::to_string(i), texts[i]);
        defaults.setObject("o", Json{{"x/y", 1.5}, {"list", {1, 2}}});
        // A text "nan" would not read back as a number, and an array is not an object. Both are
        // refused by an exception, and "bad" must not be left behind as a key.
        EXPECT_THROW(defaults.setDouble("bad", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
        EXPECT_THROW(defaults.setObject("bad", Json::array()), std::invalid_argument);
    }
    UserDefaults defaults(file);
    // Exact equality is meant here, with no tolerance.
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(defaults.doubleValue("n" + std::to_string(i)), numbers[i]);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(defaults.stringValue("s" + std::to_string(i)), texts[i]);
    EXPECT_EQ(defaults.objectValue("o"), (Json{{"x/y", 1.5}, {"list", {1, 2}}}));
    EXPECT_FALSE(defaults.contains("bad"));
}

TEST(UserDefaults, DatesNeedAZoneAndAreWrittenInUTC) {
    TestFolder folder;
    const auto file = folder.path() / "Pavlune.conf";
    writeTextFile(file,
                  "[General]\nutc=2024-06-10T12:34:56Z\noffset=2024-06-10T21:34:56.5+09:00\nlocal=2024-06-10T12:34:56\n"
                  "junk=yesterday\n");
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.dateValue("utc"), std::chrono::system_clock::time_point(1718022896s));
    // Nine hours off 21:34:56.5 gives 12:34:56.5 UTC, half a second after the value above.
    EXPECT_EQ(defaults.dateValue("offset"), std::chrono::system_clock::time_point(1718022896500ms));
    // Without a zone the text could mean many instants, so it is refused, not read as local time
    // or UTC.
    EXPECT_EQ(defaults.dateValue("local"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("junk"), std::nullopt);
    defaults.setDate("written", std::chrono::system_clock::time_point(1718022896500ms));
    EXPECT_TRUE(contains(onDisk(file), "written=2024-06-10T12:34:56.500Z\n")) << readTextFile(file);
}

TEST(UserDefaults, UnparsableFileIsCopiedOnceBeforeTheFirstWrite) {
    TestFolder folder;
    const auto file = folder.path() / "Pavlune.conf";
    const auto damaged = folder.path() / "Pavlune.conf.damaged";
    // The third line lacks its closing bracket, which makes the file malformed, yet the key before
    // it can still be read.
    const std::string broken = "[General]\nkeep=1\n[unterminated\nother=2\n";
    writeTextFile(file, broken);
    {
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.stringValue("keep"), "1");
        EXPECT_FALSE(std::filesystem::exists(damaged)) << "reading copies nothing";
        defaults.setBool("a", true);
        // There is no turn of the event loop before this check: the copy must exist as soon as the
        // set call returns.
        EXPECT_EQ(readTextFile(damaged), broken);
        // The marker replaces the copy, so a second copying would overwrite it and be noticed.
        writeTextFile(damaged, "looked at");
        defaults.setBool("b", true);
        EXPECT_EQ(readTextFile(damaged), "looked at") << "copied once";
    }
    UserDefaults again(file);
    again.setBool("c", true);
    EXPECT_EQ(readTextFile(damaged), "looked at") << "the rewritten file is sound";
    EXPECT_EQ(again.stringValue("keep"), "1");
}

// The renames of the preferences file into place (each rewrite is one), seen through inotify. Not
// the closes after writing: QSettings opens the file for writing before each rewrite only to check it.
class Rewrites {
public:
    // The watch is on the folder because a rename puts a new file under the name; a watch on the
    // file would stay with the old one. The folder must already exist.
    explicit Rewrites(const std::filesystem::path& file) : name_(file.filename().string()) {
        // Non-blocking, so that take() can read until the queue is empty and then return instead
        // of waiting.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
    }
    ~Rewrites() { ::close(fd_); }
    // Those since the last call.
    int take() {
        // Reading removes events from the queue, which is why each call starts where the last one
        // stopped. The loop ends when read() returns -1 because nothing is queued.
        int count = 0;
        // One read can deliver several records of different lengths, and they are accessed in
        // place, so the buffer needs the alignment of the struct.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Other files renamed into the folder are not counted. A record without a name has
                // len 0, and its name must not be looked at.
                if (event->len > 0 && name_ == event->name) ++count;
                // len includes the padding after the name, so this step lands on the next record.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    std::string name_;
    int fd_ = -1;
};

TEST(UserDefaults, TheWritesOfOneTurnRewriteTheFileOnceAndUnchangedValuesNotAtAll) {
    TestFolder folder;
    const auto file = folder.path() / "Pavlune.conf";
    UserDefaults defaults(file);
    defaults.setBool("first", true);
    testing_support::drainEvents();
    // Created after the first write has reached the disk, so that rename is not counted below.
    Rewrites rewrites(file);

    // A print's bookkeeping, an update check, a price: several keys in one turn.
    defaults.setBool("firstPrintSucceeded", true);
    defaults.setString("notifiedUpdateVersion", "2.0");
    defaults.setString("minimumSupportedVersion", "1.0");
    defaults.setDouble("savingsUnitPrice", 0.2);
    defaults.remove("first");
    EXPECT_EQ(defaults.stringValue("notifiedUpdateVersion"), "2.0") << "read back at once";
    // onDisk() runs the pending events, so it must come before take(); four sets and one removal
    // then add up to a single rename.
    const std::string text = onDisk(file);
    EXPECT_EQ(rewrites.take(), 1);
    for (const char* line : {"firstPrintSucceeded=true\n", "notifiedUpdateVersion=2.0\n", "savingsUnitPrice=0.2\n"})
        EXPECT_TRUE(contains(text, line)) << line << " in\n" << text;
    EXPECT_FALSE(contains(text, "first=")) << text;

    // The same values again, and a key that is not there removed: nothing to write.
    defaults.setBool("firstPrintSucceeded", true);
    defaults.setString("notifiedUpdateVersion", "2.0");
    defaults.remove("first");
    testing_support::drainEvents();
    EXPECT_EQ(rewrites.take(), 0);
}

TEST(UserDefaults, DefaultPathIsInTheConfigFolder) {
    ScopedVariable config("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(UserDefaults::defaultPath(), "/x/config/Pavlune/Pavlune.conf");
    // By the XDG rules a relative path does not count, so the default moves to .config under HOME.
    ScopedVariable relative("XDG_CONFIG_HOME", "relative");
    ScopedVariable home("HOME", "/home/someone");
    EXPECT_EQ(UserDefaults::defaultPath(), "/home/someone/.config/Pavlune/Pavlune.conf");
}

}  // namespace
