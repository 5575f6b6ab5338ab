// The windows of this folder in fixed states, in Japanese and English, as PNGs under
// build/artifacts/screens/ to be looked at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>

#include <filesystem>
#include <fstream>

#include "DiagnosticLog.h"
#include "Localization.h"
#include "MessageBoxAlertLayout.h"
#include "PrivilegedRunner.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "TestFolder.h"
#include "analytics/AppAnalytics.h"
#include "printer/PrintPrompts.h"
#include "printer/TestPrint.h"
#include "reporting/AnalyticsChoice.h"
#include "reporting/AnalyticsConsentPrompt.h"
#include "tools/Uninstaller.h"
#include "ui/toolkit/AnalyticsConsentToggle.h"
#include "ui/windows/OpenSourceLicensesWindow.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

const std::filesystem::path screens = PAVLUNE_SCREENS_DIR;

// The widget is shown before it is sized and the events run before it is grabbed, so that the
// picture has the final layout. The assertions need the void return type: a failed one leaves only
// this function, with the widget still shown, and the calling test goes on.
void save(QWidget& widget, const std::string& name) {
    widget.show();
    widget.adjustSize();
    testing_support::drainEvents();
    std::filesystem::create_directories(screens);
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString::fromStdString((screens / (name + ".png")).string())));
    widget.hide();
}

// The request an operation makes of its alert, without showing it.
template <typename Ask>
AlertRequest requestOf(Ask ask) {
    // The presenter ends with this function, so the request is returned by value. `ask` has to
    // raise at least one alert, since front() of an empty list is undefined.
    ScriptedAlertPresenter alerts;
    runTask(ask(alerts));
    return alerts.requests().front();
}

}  // namespace

TEST(Screenshots, AlertsToggleAndTestPageInJapaneseAndEnglish) {
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        // In force before the requests and widgets of this round are made, because their texts are
        // looked up as they are built.
        ScopedVariable lang("LANGUAGE", language);
        const std::string suffix = std::string("-") + language;

        const AlertRequest consent = requestOf([](AlertPresenter& a) { return AnalyticsConsentPrompt::ask(a); });
        std::unique_ptr<QMessageBox> consentBox(makeAlertBox(consent));
        save(*consentBox, "consent-prompt" + suffix);

        AppAnalytics analytics;
        const AlertRequest signIn =
            requestOf([&analytics](AlertPresenter& a) { return PrintPrompts::showSignInRequired(a, analytics); });
        std::unique_ptr<QMessageBox> signInBox(makeAlertBox(signIn));
        save(*signInBox, "sign-in-alert" + suffix);

        AnalyticsChoice choice;
        AnalyticsConsentToggle toggle(choice);
        toggle.setContentsMargins(16, 16, 16, 16);
        toggle.setAutoFillBackground(true);
        toggle.resize(460, toggle.sizeHint().height());
        save(toggle, "consent-toggle" + suffix);

        const std::filesystem::path page = testing_support::runTask(TestPrint::makeTestPDF());
        QPdfDocument document;
        ASSERT_EQ(document.load(QString::fromStdString(page.string())), QPdfDocument::Error::None);
        const QSizeF points = document.pagePointSize(0);
        // 1.5 pixels to a point, or 108 to the inch: a page of 600 by 800 points becomes 900 by
        // 1,200 pixels.
        QImage rendered = document.render(0, (points * 1.5).toSize());
        // The page is rendered on a transparent background, so it is laid over white to look like
        // paper.
        QImage onWhite(rendered.size(), QImage::Format_RGB32);
        onWhite.fill(Qt::white);
        // The temporary painter ends with this statement, so the drawing is finished before the
        // image is saved.
        QPainter(&onWhite).drawImage(0, 0, rendered);
        // The folder exists by now, because save() created it earlier in this same round.
        ASSERT_TRUE(onWhite.save(QString::fromStdString((screens / ("test-page" + suffix + ".png")).string())));
        document.close();
        std::filesystem::remove(page);
    }
}

TEST(Screenshots, OpenSourceNoticesInJapaneseAndEnglish) {
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        ScopedVariable lang("LANGUAGE", language);
        OpenSourceLicensesView notices;
        // save() does not fit here: its adjustSize() would replace this size. The grab is
        // therefore done in place, and the folder is created here as well.
        notices.resize(760, 620);
        notices.setAutoFillBackground(true);
        notices.show();
        testing_support::drainEvents();
        std::filesystem::create_directories(screens);
        const QImage image = notices.grab().toImage();
        ASSERT_TRUE(image.save(QString::fromStdString((screens / (std::string("open-source-notices-") + language + ".png")).string())));
    }
}

// The uninstall's alerts: the confirmation, a failure, and the success (its user data in a
// temporary folder, the exit recorded instead of taken).
TEST(Screenshots, UninstallAlertsInJapaneseAndEnglish) {
    // Declared first, so that the folder outlives the log and the variables that point into it.
    TestFolder folder;
    ScopedVariable config("XDG_CONFIG_HOME", (folder.path() / "config").c_str());
    ScopedVariable cache("XDG_CACHE_HOME", (folder.path() / "cache").c_str());
    ScopedVariable state("XDG_STATE_HOME", (folder.path() / "state").c_str());
    ScopedVariable data("XDG_DATA_HOME", (folder.path() / "data").c_str());
    DiagnosticLog log(folder.path() / "logs");
    // The only trusted script to hand: a root-owned system program, which the stand-in pkexec
    // never runs.
    const std::filesystem::path pkexec = folder.path() / "pkexec";
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        ScopedVariable lang("LANGUAGE", language);
        const std::string suffix = std::string("-") + language;
        for (const auto& [status, name] : {std::pair{1, "uninstall-failed"}, std::pair{0, "uninstall-done"}}) {
            // The script ignores its arguments, writes one line to stderr and exits with the
            // round's status: 1 leads to the failure alert, 0 to the success. The temporary stream
            // closes at the end of this statement, which matters because Linux refuses to execute
            // a file still open for writing.
            std::ofstream(pkexec) << "#!/bin/sh\necho 'apt-get purge pavlune failed' >&2\nexit " << status << "\n";
            std::filesystem::permissions(pkexec, std::filesystem::perms(0755));
            ScriptedAlertPresenter alerts;
            // The confirmation is answered by its button's title, so the title goes through L() to
            // match in both languages.
            alerts.press(QString::fromStdString(L("アンインストール")));
            const PrivilegedRunner runner(QString::fromStdString(pkexec.string()));
            Uninstaller::Seams seams{alerts, runner, log, []() -> QCoro::Task<> { co_return; }, [](int) {}, "/bin/true", 0};
            runTask(Uninstaller::run(seams));
            // The confirmation and then the outcome. With one alert only, back() below would save
            // the confirmation under the outcome's name.
            ASSERT_EQ(alerts.requests().size(), 2u);
            // Saved in the failure round only, as the second round would write the same file name
            // again.
            if (status == 1) {
                std::unique_ptr<QMessageBox> confirmation(makeAlertBox(alerts.requests().front()));
                save(*confirmation, "uninstall-confirmation" + suffix);
            }
            std::unique_ptr<QMessageBox> box(makeAlertBox(alerts.requests().back()));
            save(*box, name + suffix);
        }
    }
}
