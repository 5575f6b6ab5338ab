#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include "Json.h"
#include "savings/PageCountStore.h"
#include "savings/SavingsSnapshot.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;

namespace {

// What Python's json module reads from the file: the file is JSON to others too.
Json readWithPython(const std::filesystem::path& file) {
    QProcess python;
    python.start("python3", {"-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))",
                             QString::fromStdString(file.string())});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 could not read the file: " << python.readAllStandardError().toStdString();
        return nullptr;
    }
    return Json::parse(python.readAllStandardOutput().toStdString());
}

class PageCountStoreTest : public testing::Test {
protected:
    Json fileJson() const { return Json::parse(readTextFile(file)); }
    void writeFile(const std::string& text) const {
        std::filesystem::create_directories(file.parent_path());
        writeTextFile(file, text);
    }

    TestFolder folder;
    std::filesystem::path file = folder.path() / "data" / "Pavlune" / "document-page-counts.json";
    PageCountStore store{file};
};

TEST_F(PageCountStoreTest, OlderFormLoadsAndTheNextUpsertWritesTheCurrentForm) {
    writeFile(R"({"42": 3})");
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{42, 3}}, {}}));
    store.upsert(1718000000000, 5, 1718000000);
    EXPECT_EQ(fileJson(), Json::parse(R"({"pages":{"42":3,"1718000000000":5},"created":{"1718000000000":1718000000}})"));
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{42, 3}, {1718000000000, 5}}, {{1718000000000, 1718000000}}}));
}

TEST_F(PageCountStoreTest, UpsertRecordsOneDocumentAndKeepsTheRest) {
    store.upsert(7, -2, 100);
    store.upsert(8, 0, 0);
    store.upsert(9, 4, -1);
    store.upsert(7, 3, 200);
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{7, 3}, {8, 0}, {9, 4}}, {{7, 200}, {8, 0}, {9, -1}}}));
    store.upsert(10, -2, 1);
    EXPECT_EQ(store.load().pageCounts.at(10), 0);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PageCountStoreTest, UnusableEntriesAreLeftOutButKeptByUpsert) {
    // One odd value must not cost the other documents.
    writeFile(R"({"pages":{"1":2,"2":2.5,"3":"3","4":true,"abc":5,"5":18446744073709551615,"-6":6,"+7":7},)"
              R"("created":{"1":1700000000,"2":1.5,"x":1}})");
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{1, 2}, {-6, 6}, {7, 7}}, {{1, 1700000000}}}));
    store.upsert(8, 1, 1718000000);
    const Json python = readWithPython(file);
    EXPECT_EQ(python, Json::parse(R"({"pages":{"1":2,"2":2.5,"3":"3","4":true,"abc":5,"5":18446744073709551615,)"
                                  R"("-6":6,"+7":7,"8":1},"created":{"1":1700000000,"2":1.5,"x":1,"8":1718000000}})"));
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{1, 2}, {-6, 6}, {7, 7}, {8, 1}}, {{1, 1700000000}, {8, 1718000000}}}));

    // A full replacement keeps only what it is given.
    store.replaceAll(SavingsSnapshot{{{1, -3}, {2, 4}}, {{2, 1700000000}}});
    EXPECT_EQ(fileJson(), Json::parse(R"({"pages":{"1":0,"2":4},"created":{"2":1700000000}})"));
}

TEST_F(PageCountStoreTest, TheOddValueInTheOlderFormCostsNothingEither) {
    writeFile(R"({"1":2,"2":2.5,"letters":3})");
    EXPECT_EQ(store.load(), (SavingsSnapshot{{{1, 2}}, {}}));
    store.upsert(3, 1, 5);
    EXPECT_EQ(fileJson(), Json::parse(R"({"pages":{"1":2,"2":2.5,"letters":3,"3":1},"created":{"3":5}})"));
}

TEST_F(PageCountStoreTest, ThePlainSpellingOfAnIdentifierWins) {
    writeFile(R"({"pages":{"+42":1,"042":2,"42":3,"-0":4,"0":5,"007":6}, "created":{}})");
    const SavingsSnapshot snapshot = store.load();
    EXPECT_EQ(snapshot.pageCounts.at(42), 3);
    EXPECT_EQ(snapshot.pageCounts.at(0), 5);
    EXPECT_EQ(snapshot.pageCounts.at(7), 6);
    EXPECT_EQ(snapshot.pageCounts.size(), 3u);
}

TEST_F(PageCountStoreTest, ADamagedFileIsSetAsideAndReadsAsEmpty) {
    const std::vector<std::string> damagedFiles = {"{\"pages\": {\"1\": 2", "[1,2]", "\"text\"", "\xff\xfe", ""};
    for (std::size_t i = 0; i < damagedFiles.size(); ++i) {
        const std::string& damaged = damagedFiles[i];
        writeFile(damaged);
        // Set aside by whichever comes first, a load or an upsert.
        if (i % 2 == 0) {
            EXPECT_EQ(store.load(), SavingsSnapshot{});
        }
        store.upsert(5, 1, 6);
        EXPECT_EQ(readTextFile(file.string() + ".damaged"), damaged);
        EXPECT_EQ(store.load(), (SavingsSnapshot{{{5, 1}}, {{5, 6}}}));
        EXPECT_EQ(readTextFile(file.string() + ".damaged"), damaged) << "the sound file is not set aside";
    }
}

TEST_F(PageCountStoreTest, ClearDeletesTheFileQuietly) {
    store.clear();
    EXPECT_EQ(store.load(), SavingsSnapshot{});
    store.upsert(1, 1, 1);
    store.clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(store.load(), SavingsSnapshot{});
}

TEST_F(PageCountStoreTest, ConcurrentUpsertsLoseNothing) {
    constexpr int threads = 8;
    constexpr int perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) store.upsert(t * 1000 + i, i + 1, 1700000000 + i);
        });
    }
    for (std::thread& worker : workers) worker.join();
    const SavingsSnapshot snapshot = store.load();
    ASSERT_EQ(snapshot.pageCounts.size(), static_cast<std::size_t>(threads * perThread));
    ASSERT_EQ(snapshot.createdTimes.size(), static_cast<std::size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) EXPECT_EQ(snapshot.pageCounts.at(t * 1000 + i), i + 1);
    }
}

TEST(PageCountStore, ReadsDocumentIdentifiers) {
    EXPECT_EQ(PageCountStore::parseDocumentID("42"), 42);
    EXPECT_EQ(PageCountStore::parseDocumentID("+42"), 42);
    EXPECT_EQ(PageCountStore::parseDocumentID("-42"), -42);
    EXPECT_EQ(PageCountStore::parseDocumentID("0042"), 42);
    EXPECT_EQ(PageCountStore::parseDocumentID("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(PageCountStore::parseDocumentID("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    for (const char* text : {"", "+", "-", "+-1", "-+1", " 1", "1 ", "1.0", "1e3", "9223372036854775808", "abc", "１"}) {
        EXPECT_EQ(PageCountStore::parseDocumentID(text), std::nullopt) << text;
    }
}

TEST(PageCountStore, DefaultPathIsInTheDataFolder) {
    ScopedVariable data("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(PageCountStore::defaultPath(), "/x/data/Pavlune/document-page-counts.json");
    ScopedVariable unset("XDG_DATA_HOME", nullptr);
    ScopedVariable home("HOME", "/home/someone");
    EXPECT_EQ(PageCountStore::defaultPath(), "/home/someone/.local/share/Pavlune/document-page-counts.json");
}

}  // namespace
