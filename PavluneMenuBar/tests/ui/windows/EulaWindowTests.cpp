/*
 * Drives the licence agreement dialog, its reading window and the sign-in waiting dialog through
 * real Qt widgets, and saves pictures of them. The agreement tests go through ask, which starts
 * the askAgreement coroutine, hands the open dialog to a callback that has to answer it, then
 * pumps events until the answer arrives. Recorded workspace calls and scripted alerts are examined
 * after that. The sign-in tests instead count how often the cancel callback runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "Localization.h"
#include "MessageBoxAlertLayout.h"
#include "RecordingWorkspace.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "analytics/AppAnalytics.h"
#include "async/SharedTask.h"
#include "ui/toolkit/AnalyticsConsentToggle.h"
#include "ui/windows/EulaWindow.h"
#include "ui/windows/OpenSourceLicensesWindow.h"
#include "ui/windows/SignInWaitDialog.h"

using namespace pavlune;
using testing_support::drainEvents;

namespace {

const std::filesystem::path screens = PAVLUNE_SCREENS_DIR;

// The ASSERT macros need a void function and return from this helper alone, so a failed grab or
// save marks the test as failed while the caller carries on with its next step.
void saveScreen(QWidget& widget, const std::string& name) {
    // Pending layout and paint events run first, so that the picture shows the widget settled.
    drainEvents();
    std::filesystem::create_directories(screens);
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString::fromStdString((screens / (name + ".png")).string())));
}

// Members are built in order and destroyed in reverse: window is given the other three, so it
// stays last and goes first.
struct Fixture {
    RecordingWorkspace workspace;
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    AppAnalytics analytics;
    EulaWindow window{workspace, alerts, analytics};
};

// Asks, lets `act` work on the open dialog, and returns the answer.
template <typename Act>
AgreementAnswer ask(EulaWindow& window, bool asksAnalytics, Act act) {
    std::optional<AgreementAnswer> answer;
    // The lambda captures nothing and takes pointers as parameters. Parameters are copied into the
    // coroutine frame, but captures would live in the lambda object, a temporary that is gone
    // after this statement. The answer is declared before the task and so outlives it.
    SharedTask<void> running([](EulaWindow* w, bool asks, std::optional<AgreementAnswer>* out) -> QCoro::Task<> {
        *out = co_await w->askAgreement(asks);
    }(&window, asksAnalytics, &answer));
    drainEvents();
    QDialog* dialog = window.agreementDialog();
    // With no dialog open the callback is skipped, and an answer can still come, as when the text
    // is missing.
    if (dialog) act(*dialog);
    // Bounded at 200 rounds, so a dialog left unanswered cannot hang the test.
    for (int i = 0; i < 200 && !answer; ++i) drainEvents();
    // The fallback is an answer that none of the checks here expect, so a missing answer fails the
    // test instead of passing for a decline.
    return answer.value_or(AgreementAnswer{true, true});
}

// sendEvent delivers straight to the dialog and returns once it is handled, so neither keyboard
// focus nor an active window is needed, and the event can live on the stack.
void key(QDialog& dialog, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &press);
}

}  // namespace

TEST(EulaWindow, KeysAnswerAndTheWindowManagerCannotClose) {
    struct Case {
        const char* name;
        int key;
        bool agreed;
    };
    for (const Case& c : {Case{"Escape declines", Qt::Key_Escape, false}, Case{"Return agrees", Qt::Key_Return, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const AgreementAnswer answer = ask(f.window, false, [&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
            EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
            EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
            // close() returns false when the close event is refused. The dialog must then still be
            // visible and able to take the key below.
            EXPECT_FALSE(dialog.close());  // as the window manager's close
            EXPECT_TRUE(dialog.isVisible());
            // Without the analytics question there is no box, and the answer's share stays empty
            // instead of false.
            EXPECT_TRUE(dialog.findChildren<QCheckBox*>().isEmpty());
            key(dialog, c.key);
        });
        EXPECT_EQ(answer.agreed, c.agreed);
        EXPECT_FALSE(answer.share.has_value());
    }
}

TEST(EulaWindow, ClearedBoxSharesNothingWhateverTheAnswer) {
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree);
        Fixture f;
        const AgreementAnswer answer = ask(f.window, true, [&](QDialog& dialog) {
            const auto boxes = dialog.findChildren<QCheckBox*>();
            // A failed ASSERT leaves just this callback; the dialog then stays unanswered and ask
            // returns its fallback.
            ASSERT_EQ(boxes.size(), 1);
            // The box starts checked, so the single click below clears it.
            EXPECT_TRUE(boxes[0]->isChecked());
            boxes[0]->click();
            key(dialog, agree ? Qt::Key_Return : Qt::Key_Escape);
        });
        EXPECT_EQ(answer.agreed, agree);
        // An asked and refused share is a held false, distinct from the empty optional of a
        // question not asked.
        EXPECT_EQ(answer.share, std::optional<bool>(false));
    }
}

TEST(EulaWindow, PrivacyLinkOpensThroughTheWorkspace) {
    Fixture f;
    ask(f.window, false, [&](QDialog& dialog) {
        auto* link = dialog.findChild<QPushButton*>(QStringLiteral("privacyLink"));
        ASSERT_NE(link, nullptr);
        link->click();
        // Answers the dialog so that the coroutine can finish before the workspace is examined.
        key(dialog, Qt::Key_Escape);
    });
    ASSERT_EQ(f.workspace.opened.size(), 1);
    EXPECT_EQ(f.workspace.opened[0].scheme(), QStringLiteral("https"));
}

TEST(EulaWindow, WithoutFilesTheAlertAndNoAnswer) {
    QTemporaryDir empty;
    RecordingWorkspace workspace;
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    AppAnalytics analytics;
    // The last argument points the window at an empty folder, so no licence text can be found
    // there.
    EulaWindow window(workspace, alerts, analytics, empty.path().toStdString());
    const AgreementAnswer answer = ask(window, true, [](QDialog&) { FAIL() << "no dialog without a text"; });
    EXPECT_FALSE(answer.agreed);
    EXPECT_FALSE(answer.share.has_value());
    ASSERT_EQ(alerts->requests().size(), 1u);
    EXPECT_EQ(alerts->requests()[0].message.toStdString(), L("利用許諾を表示できませんでした"));

    // Asking to read the text raises a second alert and leaves no reading window behind.
    window.show();
    drainEvents();
    EXPECT_EQ(alerts->requests().size(), 2u);
    EXPECT_EQ(window.readingWindow(), nullptr);
}

TEST(EulaWindow, ReadingWindowIsMadeOnce) {
    Fixture f;
    f.window.show();
    QWidget* first = f.window.readingWindow();
    ASSERT_NE(first, nullptr);
    // Closing must not delete the window: the same pointer is compared and used again below.
    first->close();
    f.window.show();
    EXPECT_EQ(f.window.readingWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->windowTitle().isEmpty());
    first->close();
}

// The reading windows, the agreement's and the notices', close with Escape wherever the focus is.
TEST(EulaWindow, ReadingWindowsCloseWithEscape) {
    Fixture f;
    f.window.show();
    OpenSourceLicensesWindow::show();
    // A braced list in a range-for needs one element type, hence the cast.
    for (QWidget* reading : {f.window.readingWindow(), static_cast<QWidget*>(OpenSourceLicensesWindow::window())}) {
        ASSERT_NE(reading, nullptr);
        SCOPED_TRACE(reading->windowTitle().toStdString());
        reading->show();
        QApplication::setActiveWindow(reading);
        // focusWidget() gives nothing until one of the program's windows is active, so the wait
        // comes before the lookup.
        ASSERT_TRUE(QTest::qWaitForWindowActive(reading));
        QWidget* focus = QApplication::focusWidget();
        // The key goes to the focused child, as a real press would, which shows that the child
        // does not swallow Escape.
        QTest::keyClick(focus != nullptr ? focus : reading, Qt::Key_Escape);
        EXPECT_FALSE(reading->isVisible());
    }
}

TEST(EulaWindow, ScreensInJapaneseAndEnglish) {
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        // Set before the windows are built and kept for the whole pass, so all texts of one pass
        // share a language.
        ScopedVariable lang("LANGUAGE", language);
        const std::string suffix = std::string("-") + language;
        Fixture f;
        for (const bool box : {true, false}) {
            ask(f.window, box, [&](QDialog& dialog) {
                // For "ja" the two rounds write eula-agreement-box-ja.png and then
                // eula-agreement-ja.png.
                saveScreen(dialog, std::string(box ? "eula-agreement-box" : "eula-agreement") + suffix);
                key(dialog, Qt::Key_Escape);
            });
        }
        f.window.show();
        saveScreen(*f.window.readingWindow(), "eula-reading" + suffix);
        f.window.readingWindow()->close();

        SignInWaitDialog wait;
        wait.show(nullptr, [] {});
        ASSERT_NE(wait.dialog(), nullptr);
        wait.dialog()->adjustSize();
        saveScreen(*wait.dialog(), "sign-in-waiting" + suffix);
        // The same dialog changes its content here, so it is pictured a second time.
        wait.browserFailed(QUrl(QStringLiteral("https://appleid.example/auth/authorize?client_id=x&state=y")));
        saveScreen(*wait.dialog(), "sign-in-no-browser" + suffix);
        wait.close();

        AlertRequest missing;
        missing.message = QString::fromStdString(L("利用許諾を表示できませんでした"));
        missing.informativeText = QString::fromStdString(L("アプリを再インストールしてください。"));
        missing.style = AlertStyle::warning;
        missing.buttons = {QStringLiteral("OK")};
        // The returned box is owned here and deleted at the end of the pass.
        std::unique_ptr<QMessageBox> box(makeAlertBox(missing));
        box->show();
        box->adjustSize();
        saveScreen(*box, "eula-missing-alert" + suffix);
        box->hide();
    }
}

// No browser opened: the notice says so instead of pointing at a browser, and gives the address
// to open by hand, with a button that copies it; Cancel still cancels.
TEST(SignInWaitDialog, WhenNoBrowserOpensItSaysSoAndOffersTheAddress) {
    // Fixed because some texts below are compared with Japanese literals.
    const ScopedVariable lang("LANGUAGE", "ja");
    SignInWaitDialog wait;
    int cancels = 0;
    wait.show(nullptr, [&] { ++cancels; });
    ASSERT_NE(wait.dialog(), nullptr);
    EXPECT_EQ(wait.message()->text().toStdString(), L("ブラウザーでサインインを続けてください。"));
    // isVisibleTo asks whether the field would show along with its dialog, so the result does not
    // depend on the dialog being on screen.
    EXPECT_FALSE(wait.address()->isVisibleTo(wait.dialog()));

    // The query holds an encoded space: a text decoded for display would read "y z" and fail the
    // comparisons with the fully encoded form.
    const QUrl address(QStringLiteral("https://appleid.example/auth/authorize?client_id=x&state=y%20z"));
    wait.browserFailed(address);
    EXPECT_EQ(wait.message()->text(),
              QStringLiteral("ブラウザーを開けませんでした。次のアドレスをブラウザーで開いて、サインインを続けてください。"));
    EXPECT_TRUE(wait.address()->isVisibleTo(wait.dialog()));
    EXPECT_TRUE(wait.address()->isReadOnly());
    EXPECT_EQ(wait.address()->text(), address.toString(QUrl::FullyEncoded));

    // Emptied first, so text left from earlier cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    QPushButton* copy = nullptr;
    for (QPushButton* button : wait.dialog()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("アドレスをコピー")) copy = button;
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address.toString(QUrl::FullyEncoded));
    EXPECT_EQ(cancels, 0);

    key(*wait.dialog(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

TEST(SignInWaitDialog, CancelEscapeAndCloseCancelOnceEach) {
    struct Case {
        const char* name;
        std::function<void(QDialog&)> act;
        int cancels;
    };
    // Each way out is tried on a fresh dialog. The "Cancel" case relies on the first button found
    // being Cancel, which the loop confirms by its caption before acting.
    const std::vector<Case> cases = {
        {"Cancel", [](QDialog& d) { d.findChildren<QPushButton*>().at(0)->click(); }, 1},
        {"Escape", [](QDialog& d) { key(d, Qt::Key_Escape); }, 1},
        {"window close", [](QDialog& d) { d.close(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInWaitDialog wait;
        int cancels = 0;
        wait.show(nullptr, [&] { ++cancels; });
        ASSERT_NE(wait.dialog(), nullptr);
        EXPECT_EQ(wait.dialog()->findChildren<QPushButton*>().at(0)->text().toStdString(), L("キャンセル"));
        c.act(*wait.dialog());
        EXPECT_EQ(cancels, c.cancels);
        wait.close();
    }
    SignInWaitDialog wait;
    int cancels = 0;
    wait.show(nullptr, [&] { ++cancels; });
    wait.close();  // the outcome came: no cancel
    // Gives a cancel that was merely queued the chance to arrive before the count is checked.
    drainEvents();
    EXPECT_EQ(cancels, 0);
}
