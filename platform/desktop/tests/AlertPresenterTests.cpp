/*
 * Checks the message box presenter, its layout and the scripted presenter, mostly against one
 * sample request. The layout tests build a box and read its widgets without showing it. The
 * presenter tests show it, press its buttons or keys from a timer while the task is awaited, and
 * compare the response. Open boxes are found by searching the application's top-level widgets, so
 * a box left behind would be visible to later searches; two tests therefore end their work with a
 * check that none remains.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

#include "MessageBoxAlertLayout.h"
#include "MessageBoxAlertPresenter.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

// The markup and the ampersand reveal any text taken as rich text or as a shortcut. Default 0 and
// escape 2 differ, and "Discard" at 1 is neither, so the answer's index tells which way the box
// was closed.
AlertRequest threeButtons() {
    AlertRequest request;
    request.message = QStringLiteral("<b>Save</b> & quit?");
    request.informativeText = QStringLiteral("<i>report.pdf</i> from <a href=\"x\">there</a>");
    request.style = AlertStyle::warning;
    request.buttons = {QStringLiteral("Save & Quit"), QStringLiteral("Discard"), QStringLiteral("Cancel")};
    request.defaultButton = 0;
    request.escapeButton = 2;
    request.checkboxTitle = QStringLiteral("Don't <b>ask</b> again");
    request.checkboxChecked = true;
    return request;
}

// Hidden boxes are skipped, so one that was closed but not yet deleted does not count as open.
// With several on screen it gives the first found, in no promised order.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

// Presents the request and acts on the box once it is on screen.
AlertResponse presentAndAct(const AlertRequest& request, std::function<void(QMessageBox&)> act) {
    MessageBoxAlertPresenter presenter;
    // Queued before the request is presented, and run only when the event loop turns. A failed
    // ASSERT inside leaves just this lambda, not presentAndAct.
    QTimer::singleShot(0, [act] {
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        act(*box);
    });
    return runTask(presenter.present(request), std::chrono::seconds(20));
}

// Compares with the text as the button holds it, ampersands doubled: "Save && Quit" finds the
// button requested as "Save & Quit". Null when no button matches.
QPushButton* buttonTitled(QMessageBox& box, const QString& shown) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == shown) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

}  // namespace

TEST(MessageBoxAlertLayout, ShowsOutsideTextAsPlainTextInTheGivenOrder) {
    const AlertRequest request = threeButtons();
    std::unique_ptr<QMessageBox> box(makeAlertBox(request));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), request.message);
    // The informative text has a label of its own inside the box, reached through the object name
    // Qt gives it, so its format is checked apart from the main text's.
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), request.informativeText);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);

    // '&' doubled: shown as an ampersand, no shortcut letter.
    const QList<QAbstractButton*> buttons = box->buttons();
    // Stops the test here on a wrong count, since the indexing below would run past the list.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Save && Quit"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Discard"));
    EXPECT_EQ(box->defaultButton(), buttons[0]);
    EXPECT_EQ(box->escapeButton(), buttons[2]);
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_TRUE(box->checkBox()->isChecked());
}

// Titled with the product's name as the interface writes it, not the program's internal name.
TEST(MessageBoxAlertLayout, IsTitledWithTheProductsNameOfTheInterfaceLanguage) {
    for (const auto& [language, title] : {std::pair{"ja", "パヴルン"}, std::pair{"en", "Brelwick"}}) {
        // Set before the box is made, because the title is chosen then; declared first, it also
        // outlives the box.
        const ScopedVariable chosen("LANGUAGE", language);
        std::unique_ptr<QMessageBox> box(makeAlertBox(threeButtons()));
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(title)) << language;
    }
}

// Every case starts from the same request with the checkbox ticked, so a true in the last column
// means it was left alone. In the last case the click clears it first, and button 0 comes back
// with false.
TEST(MessageBoxAlertPresenter, AnswersTheButtonAndCheckboxTheUserLeft) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> act;
        int button;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"second button", [](QMessageBox& b) { buttonTitled(b, "Discard")->click(); }, 1, true},
        {"Return", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, 0, true},
        {"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, 2, true},
        {"unchecked, then first",
         [](QMessageBox& b) {
             b.checkBox()->click();
             buttonTitled(b, "Save && Quit")->click();
         },
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlertResponse response = presentAndAct(threeButtons(), c.act);
        EXPECT_EQ(response.button, c.button);
        EXPECT_EQ(response.checkboxChecked, c.checked);
    }
    // Lets pending events run first, so that a box still on its way out is not mistaken for one
    // left open.
    testing_support::drainEvents();
    EXPECT_EQ(openBox(), nullptr);
}

TEST(MessageBoxAlertPresenter, DismissAllAnswersEveryOpenAlertAsDismissedNotAsAButton) {
    MessageBoxAlertPresenter presenter;
    // One with an escape button and a checked box, one without an escape button: neither the
    // escape nor the default button is chosen for the user, and no box counts as ticked.
    const AlertRequest checked = threeButtons();
    AlertRequest noEscape;
    noEscape.message = QStringLiteral("Sign in?");
    noEscape.buttons = {QStringLiteral("Sign In"), QStringLiteral("Later")};
    noEscape.defaultButton = 0;
    // A QCoro task starts running when it is called, so both alerts are under way together before
    // either is awaited.
    QCoro::Task<AlertResponse> first = presenter.present(checked);
    QCoro::Task<AlertResponse> second = presenter.present(noEscape);
    testing_support::drainEvents();
    // Neither may have finished by itself, or the dismissal below would prove nothing.
    ASSERT_FALSE(first.isReady());
    ASSERT_FALSE(second.isReady());

    presenter.dismissAll();
    for (QCoro::Task<AlertResponse>* task : {&first, &second}) {
        // A task can be moved but not copied, hence the loop over pointers and the move out of
        // each.
        const AlertResponse response = runTask(std::move(*task), std::chrono::seconds(20));
        EXPECT_TRUE(response.dismissed);
        EXPECT_EQ(response.button, -1);
        EXPECT_FALSE(response.checkboxChecked);
    }
    testing_support::drainEvents();
    EXPECT_EQ(openBox(), nullptr);
    presenter.dismissAll();  // nothing open: nothing happens

    // An alert the user answers afterwards is no dismissal.
    const AlertResponse answered = presentAndAct(noEscape, [](QMessageBox& b) { b.buttons().front()->click(); });
    EXPECT_FALSE(answered.dismissed);
    EXPECT_EQ(answered.button, 0);
}

// checkboxTitle stays unset here, so the box has nothing to read a tick from and the answer must
// be false.
TEST(MessageBoxAlertPresenter, WithoutACheckboxAnswersUnchecked) {
    AlertRequest request;
    request.message = QStringLiteral("Done");
    request.buttons = {QStringLiteral("OK")};
    const AlertResponse response = presentAndAct(request, [](QMessageBox& b) { b.buttons().front()->click(); });
    EXPECT_EQ(response.button, 0);
    EXPECT_FALSE(response.checkboxChecked);
}

// Three calls against two entries: the first finds "Discard" at index 1 and clears the checkbox,
// the second returns the fixed response as given, and the third finds the script empty and takes
// default button 0 with the request's own tick.
TEST(ScriptedAlertPresenter, AnswersFromTheScriptThenAsReturnWould) {
    ScriptedAlertPresenter alerts;
    alerts.press(QStringLiteral("Discard"), false);
    alerts.answer(AlertResponse{2, false});
    const AlertRequest request = threeButtons();

    const AlertResponse first = runTask(alerts.present(request));
    EXPECT_EQ(first.button, 1);
    EXPECT_FALSE(first.checkboxChecked);
    EXPECT_EQ(runTask(alerts.present(request)).button, 2);
    const AlertResponse untouched = runTask(alerts.present(request));
    EXPECT_EQ(untouched.button, 0);
    EXPECT_TRUE(untouched.checkboxChecked);

    // The unscripted third call is recorded too, so there are three requests although only two
    // entries were queued.
    ASSERT_EQ(alerts.requests().size(), 3u);
    EXPECT_EQ(alerts.requests()[0].message, request.message);
    EXPECT_EQ(alerts.scriptLeft(), 0u);
}
