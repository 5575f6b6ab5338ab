/*
 * Checks that the licence window shows the text of the chosen entry, keeps one window and its
 * choice across closing and reopening, and shows a message when a text is missing. The last test
 * reads this test program's own dynamic section with readelf and matches each library name against
 * two prefix tables. A newly linked library therefore needs a row there, and its notice in the
 * licence list.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <fstream>
#include <set>

#include "Localization.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "tools/OpenSourceLicense.h"
#include "ui/windows/OpenSourceLicensesWindow.h"

using namespace pavlune;

TEST(OpenSourceLicensesWindow, OpensOnTheFirstEntryAndKeepsTheChoiceAcrossReopening) {
    OpenSourceLicensesWindow::show();
    OpenSourceLicensesView* window = OpenSourceLicensesWindow::window();
    ASSERT_NE(window, nullptr);
    // The choice outlives closing, so a test that picked another entry earlier in the same process
    // would upset this expectation.
    const OpenSourceLicense& first = OpenSourceLicense::all().front();
    EXPECT_EQ(window->selection().toStdString(), first.fileName);
    EXPECT_EQ(window->textView()->toPlainText().toStdString(), first.text());
    EXPECT_EQ(window->picker()->count(), static_cast<int>(OpenSourceLicense::all().size()));
    EXPECT_TRUE(window->isVisible());

    const OpenSourceLicense& fourth = OpenSourceLicense::all().at(3);
    // Picker positions follow the order of all(), so index 3 is the fourth entry.
    window->picker()->setCurrentIndex(3);
    EXPECT_EQ(window->textView()->toPlainText().toStdString(), fourth.text());
    window->closeButton()->click();
    testing_support::drainEvents();
    EXPECT_FALSE(window->isVisible());

    OpenSourceLicensesWindow::show();
    EXPECT_EQ(OpenSourceLicensesWindow::window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->selection().toStdString(), fourth.fileName);
    window->close();
}

TEST(OpenSourceLicensesWindow, AnEntryWhoseFileIsMissingShowsTheNotFoundText) {
    TestFolder folder;
    // Must be in place before the view is built and stay until the end, as the second entry is
    // looked up later.
    ScopedVariable legal("PAVLUNE_LEGAL_DIR", folder.path().c_str());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // view reads it. The blank lines around it must not be shown.
    std::ofstream(folder.path() / OpenSourceLicense::all().front().fileName) << "\n\nfirst licence\n\n";
    OpenSourceLicensesView view;
    EXPECT_EQ(view.textView()->toPlainText(), "first licence");
    view.picker()->setCurrentIndex(1);
    EXPECT_EQ(view.textView()->toPlainText().toStdString(),
              L("ライセンスの本文が見つかりません。アプリを再インストールしてください。"));
}

// Every library this program's windows link is named, the C and C++ runtimes aside.
TEST(OpenSourceLicensesWindow, EveryLinkedLibraryIsListed) {
    QProcess readelf;
    // The dynamic section names direct dependencies, not the libraries those pull in themselves.
    readelf.start("readelf", {"-d", QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(readelf.waitForFinished());
    ASSERT_EQ(readelf.exitCode(), 0);
    // Shared-object name prefix to the notice covering it.
    const std::pair<const char*, const char*> notices[] = {
        {"libQt6", "Qt.txt"},        {"libQCoro6", "QCoro.txt"},    {"libqpdf", "qpdf.txt"},
        {"libicu", "ICU.txt"},       {"libzip", "libzip.txt"},      {"libcups", "CUPS.txt"},
        {"libsecret", "libsecret.txt"}, {"libglib", "GLib.txt"},    {"libgio", "GLib.txt"},
        {"libgobject", "GLib.txt"},  {"libGLX", "libglvnd.txt"}, {"libOpenGL", "libglvnd.txt"},
    };
    // The dot in "libc." matters: a bare "libc" would also match libcups and excuse it from
    // needing a notice.
    const char* runtimes[] = {"libc.", "libm.", "libstdc++", "libgcc_s", "ld-linux", "libasan", "libubsan",
                              "libpthread", "libdl", "librt", "libgtest", "libgmock"};
    std::set<std::string> listed;
    for (const auto& license : OpenSourceLicense::all()) listed.insert(license.fileName);
    int needed = 0;
    for (const QString& line : QString::fromUtf8(readelf.readAllStandardOutput()).split('\n')) {
        if (!line.contains("(NEEDED)")) continue;
        // Takes what stands between the brackets: "Shared library: [libzip.so]" gives "libzip.so".
        const std::string name = line.section('[', 1).section(']', 0, 0).toStdString();
        ++needed;
        bool runtime = false;
        // rfind from position 0 can match at the start alone, which makes it a prefix test.
        for (const char* prefix : runtimes) runtime = runtime || name.rfind(prefix, 0) == 0;
        if (runtime) continue;
        const char* notice = nullptr;
        for (const auto& [prefix, file] : notices) {
            if (name.rfind(prefix, 0) == 0) notice = file;
        }
        // This catches a library with no row in the table; the next check catches a row whose
        // notice is not in the licence list.
        ASSERT_NE(notice, nullptr) << name << " is linked but has no notice";
        EXPECT_TRUE(listed.count(notice)) << name;
    }
    // If readelf's output stopped matching, the loop would check nothing and pass, so at least
    // four entries are required.
    EXPECT_GT(needed, 3);
}
