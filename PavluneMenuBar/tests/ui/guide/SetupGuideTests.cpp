/*
 * Drives the setup guide window through its widgets over a model built on fakes, and checks the
 * guide's picture widget by itself. A guide test builds a Guide, which seeds tokens and
 * preferences before the model is made, then acts by clicks, key presses or direct view calls.
 * Results are read from the view, the model and the recording fakes. Where an effect arrives
 * through the event loop, the test drains events or pumps until a condition holds before it
 * asserts. The picture tests need no model and write their own image files into a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "AppModelTestSupport.h"
#include "Localization.h"
#include "MenuBarTestSupport.h"
#include "PavluneConstants.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "guide/PrintSample.h"
#include "reporting/AnalyticsChoice.h"
#include "settings/AppPreferences.h"
#include "ui/guide/GuideImage.h"
#include "ui/guide/SetupGuideView.h"
#include "ui/guide/SetupGuideWindow.h"
#include "ui/toolkit/Toolkit.h"

using namespace pavlune;
using Step = SetupGuideStep;
using testing_support::drainEvents;
namespace fs = std::filesystem;

namespace {

// Expected texts go through the same lookup as the interface, with the Japanese text as the key,
// so they follow the language set when the call is made.
QString tr(std::string_view key) { return QString::fromStdString(L(key)); }

// The account and agreement a Guide starts from. The defaults describe someone signed out who has
// not agreed to anything.
struct GuideState {
    bool signedIn = false;
    bool termsAccepted = false;
    // Read only when termsAccepted is false. It stores an agreement to version 0.5, which counts
    // as having agreed once but not as accepting the current terms.
    bool hasAnyAgreement = false;
    // With a consent store the consent can be denied; without one every event reaches the sink.
    bool consentStore = false;
};

// A shown guide window over a model of fakes, in Japanese, its sample in a runtime folder of its own.
struct Guide {
    // Tokens and preferences are stored before make(), so the model finds them when it is created
    // and the window's first page already reflects them.
    explicit Guide(GuideState state = {}, testing_support::AnswerTable answers = {}) : f(std::move(answers), state.consentStore) {
        if (state.signedIn) f.tokens->save(menubartest::tokensFor("subject-1"));
        if (state.termsAccepted) f.preferences->setPendingEulaVersion(PavluneConstants::eulaVersion);
        else if (state.hasAnyAgreement) f.preferences->setPendingEulaVersion(0.5);
        model = &f.make();
        // The callback captures this, so a Guide has to stay at the address where it was built.
        window = std::make_unique<SetupGuideWindow>(*model, [this] { ++agreementShown; });
        window->show();
        drainEvents();
    }
    SetupGuideView& view() const { return window->view(); }
    // Picks the screen views out of the recorded events, in the order they were sent. at() throws
    // when the parameter is absent, so an event without its screen name fails the test instead of
    // being passed over.
    std::vector<std::string> screens() const {
        std::vector<std::string> out;
        for (const auto& call : f.sink->calls())
            if (call.kind == RecordingAnalyticsSink::Call::Kind::event && call.name == "screen_view")
                out.push_back(call.parameters.at("app_screen"));
        return out;
    }
    // The visible push button that Return presses.
    QPushButton* defaultButton() const {
        QPushButton* found = nullptr;
        // Visibility is asked relative to the window, so a button on a hidden page is left out
        // even while the window itself is shown or hidden. Finding a second default is reported
        // but does not stop the search; with none the result is null.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(window.get()) && button->isDefault()) {
                EXPECT_EQ(found, nullptr) << "two default buttons";
                found = button;
            }
        }
        return found;
    }
    // Searches the current page only, so footer buttons are not found here. Look a button up again
    // after a step change, since the result belongs to the page shown at the time of the call.
    QPushButton* pageButton(const QString& title) const {
        for (QPushButton* button : view().page()->findChildren<QPushButton*>())
            if (button->text() == title) return button;
        return nullptr;
    }

    // Declaration order matters from here down. The folder must exist before its path goes into
    // the variable, and both variables must be set before the fixture and model are built.
    // Destruction runs backwards, so the window goes before the fixture that made its model.
    QTemporaryDir runtime;
    ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData()};
    ScopedVariable language{"LANGUAGE", "ja"};
    menubartest::ModelFixture f;
    AppModel* model = nullptr;
    int agreementShown = 0;
    // A pointer because the window needs the model, which exists only once the constructor body
    // has run make().
    std::unique_ptr<SetupGuideWindow> window;
};

// Used in failure messages. The table is indexed by the raw step value, so its order must follow
// the step values and a new step needs an entry here.
const char* name(Step step) {
    static const char* names[] = {"mobileApp", "mobileGuide", "macSignIn", "firstPrint", "printResult", "documentDownload", "agreement"};
    return names[setup_guide::rawValue(step)];
}

}  // namespace

TEST(SetupGuideWindow, FrameAndClosing) {
    Guide g;
    EXPECT_EQ(g.window->windowTitle(), tr("最初のセットアップ"));
    EXPECT_EQ(g.window->size(), QSize(980, 700));
    EXPECT_EQ(g.window->minimumSize(), QSize(900, 640));
    EXPECT_FALSE(g.window->isModal());
    ASSERT_EQ(g.view().stepRows().size(), 7u);
    EXPECT_EQ(g.view().stepRows()[0]->text(), QStringLiteral("1. iPhone / iPadアプリ"));
    // The signal's argument tells a finished guide from one merely closed: false here, true in the
    // tests that finish.
    QSignalSpy closed(g.window.get(), &SetupGuideWindow::closed);
    g.view().goTo(Step::printResult);
    g.window->close();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed[0][0].toBool());
    // The model keeps its own name for the step, which must survive closing.
    EXPECT_EQ(g.model->guideStep, "print_check");
    // Kept: shown again, the same step.
    g.window->show();
    drainEvents();
    EXPECT_EQ(g.view().step(), Step::printResult);
}

// Builds its table from the step list: back from each step, next and skip from each but the last,
// and three cases with the troubleshooting pane open. With seven steps that makes 7 + 6 + 6 + 3 =
// 22 cases, run in one window one after another.
TEST(SetupGuideView, NavigationFromEveryStepAndThePane) {
    enum class Action { back, next, skip };
    struct Case {
        Step from;
        bool pane;
        Action action;
        Step to;
        bool paneAfter;
    };
    std::vector<Case> cases;
    for (Step from : setup_guide::allSteps) {
        const auto before = setup_guide::stepBefore(from);
        // The first step has none before it, so value_or makes back expect to stay there.
        cases.push_back({from, false, Action::back, before.value_or(from), false});
        if (from != Step::agreement) cases.push_back({from, false, Action::next, *setup_guide::stepAfter(from), false});
        if (from != Step::agreement) cases.push_back({from, false, Action::skip, Step::agreement, false});
    }
    // With the pane open, back only closes it and stays on the step, while next and skip leave the
    // step and close the pane as well.
    cases.push_back({Step::printResult, true, Action::back, Step::printResult, false});
    cases.push_back({Step::printResult, true, Action::next, Step::documentDownload, false});
    cases.push_back({Step::printResult, true, Action::skip, Step::agreement, false});

    // Signed in, because the forward button on the sign-in step is disabled otherwise and clicking
    // it would do nothing.
    Guide g(GuideState{.signedIn = true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.from)) + (c.pane ? " pane" : "") + " action " + std::to_string(int(c.action)));
        // Each case sets its own start, so the order of the cases does not matter.
        g.view().goTo(c.from);
        if (c.pane) g.view().setTroubleshooting(true);
        switch (c.action) {
        case Action::back:
            if (c.from == Step::mobileApp) {
                EXPECT_FALSE(g.view().backButton()->isEnabled());
                // A disabled button ignores click(), so back() is called directly to show that the
                // view itself also stays on the first step.
                g.view().back();
            } else {
                g.view().backButton()->click();
            }
            break;
        case Action::next:
            // On steps whose page has its own forward button the footer's is hidden, and next() is
            // called in its place.
            if (g.view().forwardButton()->isVisibleTo(g.window.get())) g.view().forwardButton()->click();
            else g.view().next();
            break;
        case Action::skip: g.view().skipButton()->click(); break;
        }
        EXPECT_EQ(g.view().step(), c.to) << name(g.view().step());
        EXPECT_EQ(g.view().troubleshooting(), c.paneAfter);
        EXPECT_TRUE(g.window->isVisible());
    }
    // The pages' own buttons.
    g.view().goTo(Step::firstPrint);
    g.view().goTo(Step::printResult);
    g.pageButton(tr("うまくいきません"))->click();
    drainEvents();
    EXPECT_TRUE(g.view().troubleshooting());
    EXPECT_EQ(g.view().heading(), tr("うまくいかないとき"));
    g.pageButton(tr("受信確認へ戻る"))->click();
    drainEvents();
    EXPECT_FALSE(g.view().troubleshooting());
    g.pageButton(tr("iPhone / iPadに表示されました"))->click();
    drainEvents();
    EXPECT_EQ(g.view().step(), Step::documentDownload);
    int downloaderOpened = 0;
    // openDownloader is a replaceable callback on the model. Here it counts calls, which separates
    // opening the downloader from moving on to the agreement.
    g.model->openDownloader = [&] { ++downloaderOpened; };
    g.pageButton(tr("ドキュメントのダウンロードを開く"))->click();
    drainEvents();
    EXPECT_EQ(downloaderOpened, 1);
    EXPECT_EQ(g.view().step(), Step::agreement);
    // Without a downloader to open, the button still moves on.
    g.model->openDownloader = nullptr;
    g.view().goTo(Step::documentDownload);
    g.pageButton(tr("ドキュメントのダウンロードを開く"))->click();
    drainEvents();
    EXPECT_EQ(g.view().step(), Step::agreement);
}

// Checks the footer over 2 sign-in states, 2 terms states, 7 steps and 2 agreement states, 56
// combinations, and the pane once for each of the 4 windows. The expected values are worked out in
// the loop from those inputs.
TEST(SetupGuideView, FooterOverStepsSignInTermsAndAgreement) {
    for (const bool signedIn : {false, true}) {
        for (const bool terms : {false, true}) {
            Guide g(GuideState{.signedIn = signedIn, .termsAccepted = terms});
            // Confirms that the seeding took effect, as the expectations below are computed from
            // these two flags.
            ASSERT_EQ(g.model->isSignedIn(), signedIn);
            ASSERT_EQ(g.model->termsAccepted(), terms);
            for (Step step : setup_guide::allSteps) {
                for (const bool agreed : {false, true}) {
                    SCOPED_TRACE(std::string(name(step)) + " signedIn " + std::to_string(signedIn) + " terms " +
                                 std::to_string(terms) + " agreed " + std::to_string(agreed));
                    g.view().goTo(step);
                    // Once the terms are accepted the agreement stays set, so the inner loop makes
                    // a difference only while they are open.
                    g.view().setAgreed(agreed || terms);
                    drainEvents();
                    // These three pages bring their own button for going on, so the footer's is
                    // hidden and Return belongs to the page's button.
                    const bool pageCarriesForward = step == Step::firstPrint || step == Step::printResult || step == Step::documentDownload;
                    SetupGuideView& v = g.view();
                    EXPECT_EQ(v.skipButton()->isVisibleTo(g.window.get()), step != Step::agreement);
                    EXPECT_EQ(v.backButton()->isEnabled(), step != Step::mobileApp);
                    EXPECT_EQ(v.forwardButton()->isVisibleTo(g.window.get()), !pageCarriesForward);
                    QString expectedDefault;
                    if (!pageCarriesForward) {
                        QString text = tr("次へ");
                        bool enabled = true;
                        if (step == Step::agreement) {
                            text = terms ? tr("完了") : tr("同意して完了");
                            // Accepted terms are enough by themselves; open terms need the
                            // checkbox. With terms false and agreed false the button reads 同意して完了
                            // and is disabled.
                            enabled = terms || agreed;
                        }
                        if (step == Step::macSignIn) enabled = signedIn;
                        EXPECT_EQ(v.forwardButton()->text(), text);
                        EXPECT_EQ(v.forwardButton()->isEnabled(), enabled);
                        // The default is expected even when disabled: signed out on macSignIn, 次へ
                        // cannot be pressed yet is still the default button.
                        expectedDefault = text;
                    } else {
                        expectedDefault = step == Step::firstPrint    ? tr("サンプルを開く")
                                          : step == Step::printResult ? tr("iPhone / iPadに表示されました")
                                                                      : tr("ドキュメントのダウンロードを開く");
                    }
                    QPushButton* byDefault = g.defaultButton();
                    ASSERT_NE(byDefault, nullptr);
                    EXPECT_EQ(byDefault->text(), expectedDefault);
                    // The agreement page: the checkbox while the terms are open, the badge once accepted.
                    if (step == Step::agreement) {
                        // Found by object name, so a null result means the page was built without
                        // the checkbox, as expected once the terms are accepted.
                        auto* box = v.page()->findChild<QCheckBox*>(QStringLiteral("agreementCheckBox"));
                        EXPECT_EQ(box != nullptr, !terms);
                        if (box) {
                            EXPECT_EQ(box->isChecked(), agreed);
                        }
                    }
                }
            }
            // The pane's default button is its way back.
            g.view().goTo(Step::printResult);
            g.view().setTroubleshooting(true);
            ASSERT_NE(g.defaultButton(), nullptr);
            EXPECT_EQ(g.defaultButton()->text(), tr("受信確認へ戻る"));
        }
    }
}

// The step does not change here: the page and footer must follow a change in the model's account
// state while they are on screen.
TEST(SetupGuideView, SigningInElsewhereEnablesTheForwardButtonAtOnce) {
    Guide g;
    g.view().goTo(Step::macSignIn);
    EXPECT_FALSE(g.view().forwardButton()->isEnabled());
    // Null because 次へ is the footer's button and pageButton looks only inside the page.
    EXPECT_EQ(g.pageButton(tr("次へ")), nullptr);
    // Saving the tokens only changes the store; refreshAccountState() then makes the model take
    // them up, as after a sign-in done outside the guide.
    g.f.tokens->save(menubartest::tokensFor("subject-2"));
    g.model->refreshAccountState();
    drainEvents();
    EXPECT_TRUE(g.view().forwardButton()->isEnabled());
    bool badge = false;
    for (QLabel* label : g.view().page()->findChildren<QLabel*>()) badge |= label->text() == tr("✓ Appleでサインイン済み");
    EXPECT_TRUE(badge);
}

// Follows one walk: shown on mobile_app, forward to app_setup, a jump to print_check, back to
// sample, then skip to terms. That gives five screen views. Opening and closing the pane adds
// none, because the step stays the same.
TEST(SetupGuideView, ScreenViewsOnShowAndOnEachStepChange) {
    Guide g;
    EXPECT_EQ(g.screens(), std::vector<std::string>{"guide_mobile_app"});
    EXPECT_EQ(g.model->guideStep, "mobile_app");
    g.view().forwardButton()->click();
    EXPECT_EQ(g.model->guideStep, "app_setup");
    g.view().goTo(Step::printResult);
    g.view().setTroubleshooting(true);
    g.view().setTroubleshooting(false);
    g.view().back();
    EXPECT_EQ(g.model->guideStep, "sample");
    g.view().skipButton()->click();
    EXPECT_EQ(g.model->guideStep, "terms");
    // Going to the step shown changes nothing.
    g.view().goTo(Step::agreement);
    EXPECT_EQ(g.screens(), (std::vector<std::string>{"guide_mobile_app", "guide_app_setup", "guide_print_check", "guide_sample",
                                                      "guide_terms"}));
    // Shown again after closing: one more for the step shown.
    g.window->close();
    g.window->show();
    drainEvents();
    // Five from the walk and one for the second showing.
    EXPECT_EQ(g.screens().size(), 6u);
    EXPECT_EQ(g.screens().back(), "guide_terms");
}

// The window is closed first, so the consent changes while the guide is hidden and only the next
// showing can bring it in.
TEST(SetupGuideView, ShowingTakesTheAgreementAndTheConsent) {
    // Undecided is expected to offer sharing just as granted does; only denied turns it off.
    for (const AnalyticsConsent consent : {AnalyticsConsent::undecided, AnalyticsConsent::granted, AnalyticsConsent::denied}) {
        SCOPED_TRACE(std::string(rawValue(consent)));
        // The consent store is needed here, because without one a denial could not be kept.
        Guide g(GuideState{.termsAccepted = true, .consentStore = true});
        g.window->close();
        g.model->setAnalyticsConsent(consent);
        // Sets the choice to the opposite of what is expected below, so the test passes only if
        // showing the window overwrites it.
        g.view().analyticsChoice().setShare(consent != AnalyticsConsent::denied ? false : true);
        g.window->show();
        drainEvents();
        EXPECT_TRUE(g.view().agreed());
        EXPECT_EQ(g.view().analyticsChoice().share(), consent != AnalyticsConsent::denied);
    }
}

// Runs the finish for a first and a repeated agreement, with sharing on and off. The choices must
// be recorded in all four, but the welcome alert belongs only to someone with no earlier
// agreement.
TEST(SetupGuideView, FinishRecordsTheChoicesAndWelcomesOnlyTheFirstAgreement) {
    struct Case {
        const char* name;
        bool hadAgreement;
        bool share;
    };
    for (const Case& c : {Case{"first agreement, shared", false, true}, Case{"first agreement, not shared", false, false},
                          Case{"agreed before, shared", true, true}, Case{"agreed before, not shared", true, false}}) {
        SCOPED_TRACE(c.name);
        Guide g(GuideState{.hasAnyAgreement = c.hadAgreement, .consentStore = true});
        bool visibleDuringAlert = false;
        // The answer runs while the alert is up, which is the moment to note that the window is
        // still open behind it. The flag is checked only where an alert is expected.
        g.f.alerts->answer([&](const AlertRequest&) {
            visibleDuringAlert = g.window->isVisible();
            return AlertResponse{0, false};
        });
        QSignalSpy closed(g.window.get(), &SetupGuideWindow::closed);
        // Skip leads straight to the agreement step, where finishing waits for the checkbox.
        g.view().skipButton()->click();
        EXPECT_FALSE(g.view().forwardButton()->isEnabled());
        g.view().page()->findChild<QCheckBox*>(QStringLiteral("agreementCheckBox"))->click();
        EXPECT_TRUE(g.view().forwardButton()->isEnabled());
        // Changes the choice only when it differs, so a preset that already matches is recorded
        // without having been touched.
        if (g.view().analyticsChoice().share() != c.share) g.view().analyticsChoice().setShare(c.share);
        g.view().forwardButton()->click();
        // Finishing completes through the event loop, so the closed signal is awaited before the
        // stored results are read.
        ASSERT_TRUE(menubartest::pumpUntil([&] { return closed.count() > 0; }));
        EXPECT_TRUE(closed[0][0].toBool());
        EXPECT_FALSE(g.window->isVisible());
        EXPECT_TRUE(g.model->guideFinished);
        EXPECT_TRUE(g.f.preferences->setupGuideCompleted());
        // In the agreed-before cases this replaces the 0.5 stored by the fixture with the current
        // version.
        EXPECT_EQ(g.f.preferences->pendingEulaVersion(), std::optional<double>(PavluneConstants::eulaVersion));
        EXPECT_TRUE(g.model->termsAccepted());
        EXPECT_EQ(g.model->analyticsConsent(), c.share ? AnalyticsConsent::granted : AnalyticsConsent::denied);
        // An assertion that stops the test, since the first request is read next.
        ASSERT_EQ(g.f.alerts->requests().size(), c.hadAgreement ? 0u : 1u);
        if (!c.hadAgreement) {
            EXPECT_EQ(g.f.alerts->requests()[0].message, tr("セットアップが完了しました"));
            EXPECT_TRUE(visibleDuringAlert);
        }
    }
}

// With the terms already accepted no checkbox is needed, and next() on the last step finishes the
// guide. The fixture wrote the acceptance straight into the preferences without an event, so the
// single agree_eula counted below comes from finishing. No welcome appears, since an agreement was
// already there.
TEST(SetupGuideView, AcceptedTermsFinishAtOnceAndAcceptAgain) {
    Guide g(GuideState{.termsAccepted = true});
    g.view().goTo(Step::agreement);
    EXPECT_EQ(g.view().forwardButton()->text(), tr("完了"));
    EXPECT_TRUE(g.view().forwardButton()->isEnabled());
    QSignalSpy closed(g.window.get(), &SetupGuideWindow::closed);
    g.view().next();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return closed.count() > 0; }));
    // Recorded again, though it had been before.
    EXPECT_EQ(g.f.eventCount("agree_eula"), 1);
    EXPECT_EQ(g.f.eventCount("guide_complete"), 1);
    EXPECT_TRUE(g.f.alerts->requests().empty());
}

namespace {

// Answers keyed by method and path: the exchange that yields a token pair, then the user and
// storage requests. The tests that carry a sign-in through to the end need it.
testing_support::AnswerTable signInService() {
    return {{"POST /login/apple/exchange", {testing_support::tokenPairResponse(testing_support::makeJWT("subject-7", 4102444800), "refresh-7")}},
            {"GET /users", {testing_support::respond(200, "{}")}},
            {"GET /users/storage", {testing_support::respond(200, R"({"totalBytes":1})")}}};
}

// Reads the state value from the link opened last. The tests put it into the callback link, so the
// callback belongs to the sign-in just begun. Empty when nothing was opened or the link has no
// state, which callers assert against first.
std::string sentState(const menubartest::ModelFixture& f) {
    if (f.workspace->opened.isEmpty()) return {};
    return QUrlQuery(f.workspace->opened.back()).queryItemValue(QStringLiteral("state")).toStdString();
}

}  // namespace

// Sign-in begins on its own step, the user goes back to the first, and the callback arrives
// afterwards. Success must then bring the guide to firstPrint wherever it stands.
TEST(SetupGuideView, SignInThatCompletesAfterMovingOnLandsOnFirstPrint) {
    Guide g({}, signInService());
    g.view().goTo(Step::macSignIn);
    g.view().signIn();
    ASSERT_EQ(g.f.waitPrompt->shown, 1);
    g.view().goTo(Step::mobileApp);
    const std::string state = sentState(g.f);
    ASSERT_FALSE(state.empty());
    ASSERT_TRUE(g.model->handleSignInCallback(QUrl(QString::fromStdString("pavlune://signin?state=" + state + "&t=x"))));
    // Accepting the callback is only the start; the token exchange goes on in the event loop, so
    // the step change is awaited.
    ASSERT_TRUE(menubartest::pumpUntil([&] { return g.view().step() == Step::firstPrint; }));
    EXPECT_TRUE(g.model->isSignedIn());
}

TEST(SetupGuideView, CancelledSignInStaysWhereItWas) {
    Guide g;
    g.view().goTo(Step::macSignIn);
    g.view().signIn();
    ASSERT_EQ(g.f.waitPrompt->shown, 1);
    // The prompt must have been handed a cancel callback, as calling an empty one would throw.
    ASSERT_TRUE(g.f.waitPrompt->cancel);
    g.f.waitPrompt->cancel();
    // Nothing happening gives no condition to wait for, so the loop runs for 50 ms to let a wrong
    // step change show itself.
    menubartest::idleFor(std::chrono::milliseconds(50));
    EXPECT_EQ(g.view().step(), Step::macSignIn);
    EXPECT_FALSE(g.model->isSignedIn());
}

TEST(SetupGuideWindow, TheKeyboardReachesTheBadgesAndEscapeKeepsTheWindow) {
    Guide g({}, signInService());
    // Keyboard focus works only in the active window, so the window is activated and waited for
    // before any key is sent.
    QApplication::setActiveWindow(g.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(g.window.get()));
    // Goes to the focused widget as a real key would, or to the window when nothing has focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : g.window.get(), Qt::Key_Escape);
    drainEvents();
    EXPECT_TRUE(g.window->isVisible());

    // The picture of each page that is a button: taken by Tab, pressed by Space or Return.
    const auto badge = [&g]() -> GuideImage* {
        for (GuideImage* image : g.view().page()->findChildren<GuideImage*>())
            if (image->focusPolicy() & Qt::TabFocus) return image;
        return nullptr;
    };
    GuideImage* store = badge();
    ASSERT_NE(store, nullptr);
    store->setFocus(Qt::TabFocusReason);
    QTest::keyClick(store, Qt::Key_Space);
    // Stops the test on a wrong count before the link is indexed.
    ASSERT_EQ(g.f.workspace->opened.size(), 1);
    EXPECT_EQ(g.f.workspace->opened[0].toString().toStdString(), PavluneConstants::appStoreURL());

    g.view().goTo(Step::macSignIn);
    GuideImage* signIn = badge();
    ASSERT_NE(signIn, nullptr);
    signIn->setFocus(Qt::TabFocusReason);
    // Return here and Space above, so both keys are covered, each on a different picture.
    QTest::keyClick(signIn, Qt::Key_Return);
    ASSERT_EQ(g.f.waitPrompt->shown, 1);
    const std::string state = sentState(g.f);
    ASSERT_FALSE(state.empty());
    ASSERT_TRUE(g.model->handleSignInCallback(QUrl(QString::fromStdString("pavlune://signin?state=" + state + "&t=x"))));
    EXPECT_TRUE(menubartest::pumpUntil([&] { return g.view().step() == Step::firstPrint; }));
}

// The sign-in needs a window on screen: with it hidden, neither the waiting prompt nor a link may
// appear.
TEST(SetupGuideView, SignInWithoutAShownWindowDoesNothing) {
    Guide g;
    g.window->hide();
    g.view().signIn();
    EXPECT_EQ(g.f.waitPrompt->shown, 0);
    EXPECT_TRUE(g.f.workspace->opened.isEmpty());
}

TEST(SetupGuideView, OpenSampleWritesOpensAndMovesOn) {
    Guide g;
    g.view().goTo(Step::firstPrint);
    g.pageButton(tr("サンプルを開く"))->click();
    drainEvents();
    // The sample lands under the runtime folder named by XDG_RUNTIME_DIR, which the fixture points
    // at its temporary folder.
    const fs::path file = fs::path(g.runtime.path().toStdString()) / "Pavlune" / "Brelwick Print Sample.txt";
    ASSERT_EQ(g.f.workspace->opened.size(), 1);
    EXPECT_EQ(g.f.workspace->opened[0], QUrl::fromLocalFile(QString::fromStdString(file.string())));
    EXPECT_EQ(testing_support::readFile(file), PrintSample::text(AppLanguage::japanese));
    EXPECT_EQ(g.view().step(), Step::printResult);
    // Back and again: the same file, opened again.
    g.view().back();
    g.pageButton(tr("サンプルを開く"))->click();
    drainEvents();
    EXPECT_EQ(g.f.workspace->opened.size(), 2);
    EXPECT_EQ(g.view().step(), Step::printResult);
    {
        // The same file is written anew in the language of the moment. With German set the
        // expected text is the English sample, replacing the Japanese one from before.
        ScopedVariable german("LANGUAGE", "de");
        g.view().goTo(Step::firstPrint);
        g.view().openSample();
        EXPECT_EQ(testing_support::readFile(file), PrintSample::text(AppLanguage::english));
    }
}

TEST(SetupGuideView, SampleFailuresAlertAndKeepTheStep) {
    struct Case {
        const char* name;
        // Called once the Guide exists but before the sample is opened, with the folder the sample
        // would go into.
        std::function<void(Guide&, const fs::path& folder)> arrange;
        // Whether the workspace was asked to open the file at all. A refusal by the workspace
        // comes after that request; a link in place of the folder stops the sample before it.
        bool opened;
    };
    const Case cases[] = {
        {"no program opens it", [](Guide& g, const fs::path&) { g.f.workspace->openSucceeds = false; }, true},
        {"a link planted at the folder",
         [](Guide&, const fs::path& folder) {
             // The link points at a real folder, so a write that followed it would succeed and
             // leave a file there, which the emptiness check at the end would catch.
             fs::create_directories(folder.parent_path() / "elsewhere");
             fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guide g;
        const fs::path folder = fs::path(g.runtime.path().toStdString()) / "Pavlune";
        c.arrange(g, folder);
        // Messages from earlier cases stay in the log, so the count is compared with this starting
        // value.
        const int logged = menubartest::appLogCount("Cannot open the print sample");
        g.view().goTo(Step::firstPrint);
        g.pageButton(tr("サンプルを開く"))->click();
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !g.f.alerts->requests().empty(); }));
        EXPECT_EQ(g.f.alerts->requests()[0].message, tr("テキストエディターでサンプルを開けませんでした"));
        EXPECT_FALSE(g.f.alerts->requests()[0].informativeText.isEmpty());
        EXPECT_EQ(g.view().step(), Step::firstPrint);
        EXPECT_EQ(g.f.workspace->opened.size(), c.opened ? 1 : 0);
        EXPECT_EQ(menubartest::appLogCount("Cannot open the print sample"), logged + 1);
        if (!c.opened) {
            EXPECT_TRUE(fs::is_empty(folder.parent_path() / "elsewhere"));
        }
    }
}

// Outgoing links are read from the workspace fake, while the licence text goes to the window's
// callback and is counted in agreementShown.
TEST(SetupGuideView, MailAndLinksGoThroughTheWorkspace) {
    Guide g;
    g.view().goTo(Step::printResult);
    g.view().setTroubleshooting(true);
    g.pageButton(tr("サポートへメールを送る"))->click();
    g.pageButton(tr("サーバーの稼働情報を開く"))->click();
    ASSERT_EQ(g.f.workspace->opened.size(), 2);
    // Only the scheme is compared, which leaves the address and text of the mail free to change.
    EXPECT_EQ(g.f.workspace->opened[0].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(g.f.workspace->opened[1].toString().toStdString(), PavluneConstants::serviceStatusURL());
    g.view().goTo(Step::agreement);
    g.pageButton(tr("利用許諾を開く"))->click();
    EXPECT_EQ(g.agreementShown, 1);
    g.pageButton(tr("プライバシーポリシーを開く"))->click();
    // The policy link depends on the current language, so it is asked for in the same way here.
    EXPECT_EQ(g.f.workspace->opened.back().toString().toStdString(), AppLanguage::current().privacyPolicyURL());
}

namespace {

// QImage picks the format from the file's extension. A failed save ends only this helper, and the
// calling test carries on with the file absent.
void writeImage(const fs::path& path, QColor color, QSize size = QSize(200, 100)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

// A dark window colour with light text, which the pictures are expected to recognise as dark.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

}  // namespace

TEST(GuideImage, DarkVariantFirstAndLightWhenThereIsNone) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    writeImage(folder / "PrintStatus.en.png", Qt::white);
    // The dark picture carries .dark before the extension. AppStoreQr.jpg gets no such file, so on
    // a dark palette its light picture must be used.
    writeImage(folder / "PrintStatus.en.dark.png", Qt::black);
    writeImage(folder / "AppStoreQr.jpg", Qt::white);
    struct Case {
        const char* name;
        bool dark;
        QColor expected;
    };
    for (const auto& [file, dark, expected] :
         {std::tuple{"PrintStatus.en.png", false, QColor(Qt::white)}, std::tuple{"PrintStatus.en.png", true, QColor(Qt::black)},
          std::tuple{"AppStoreQr.jpg", true, QColor(Qt::white)}}) {
        SCOPED_TRACE(std::string(file) + (dark ? " dark" : " light"));
        QWidget host;
        // Set before the picture is built, so the child has the dark palette from the start.
        if (dark) host.setPalette(darkPalette());
        GuideImage image(QString::fromLatin1(file), 100.0, std::nullopt, &host, folder);
        ASSERT_FALSE(image.image().isNull());
        // The pictures are one flat colour, so one pixel inside them is enough to tell which file
        // was loaded.
        EXPECT_EQ(image.image().pixelColor(10, 10), expected);
    }
    // The palette turning dark afterwards loads the dark picture.
    QWidget host;
    GuideImage image(QStringLiteral("PrintStatus.en.png"), 100.0, std::nullopt, &host, folder);
    // No events are drained before the check, so the picture has to be replaced during the palette
    // change itself.
    host.setPalette(darkPalette());
    EXPECT_EQ(image.image().pixelColor(10, 10), QColor(Qt::black));
}

TEST(GuideImage, MissingTakesNoRoomAndRatioCentresWithinItsWidth) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    writeImage(folder / "FeatureDocumentDownloader.en.jpg", Qt::gray, QSize(1152, 760));
    // Written as a real picture and then overwritten with text, so the file exists under a
    // picture's name but cannot be decoded.
    writeImage(folder / "broken.png", Qt::gray);
    { std::ofstream(folder / "broken.png", std::ios::trunc) << "not a picture"; }

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // With no margins or spacing, the third picture can sit at y = 0 only if the two above it take
    // no room.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* missing = new GuideImage(QStringLiteral("nothing.png"), 100.0, std::nullopt, &page, folder);
    auto* broken = new GuideImage(QStringLiteral("broken.png"), 100.0, std::nullopt, &page, folder);
    auto* picture = new GuideImage(QStringLiteral("FeatureDocumentDownloader.en.jpg"), std::nullopt, 0.9, &page, folder);
    layout->addWidget(missing);
    layout->addWidget(broken);
    layout->addWidget(picture);
    layout->addStretch(1);
    page.resize(800, 600);
    page.show();
    drainEvents();
    EXPECT_FALSE(missing->isVisible());
    EXPECT_FALSE(broken->isVisible());
    EXPECT_EQ(picture->y(), 0);
    EXPECT_EQ(picture->width(), 800);
    // The 1152 x 760 picture is drawn at half size, 576 x 380, and centred in the widget: (800 -
    // 576) / 2 = 112 on the left.
    EXPECT_EQ(picture->pictureRect(), QRect(112, 0, 576, 380));
    page.resize(400, 600);
    drainEvents();
    // 400 is less than 576, so the picture shrinks to the width it has.
    EXPECT_EQ(picture->pictureRect().width(), 400);
}
