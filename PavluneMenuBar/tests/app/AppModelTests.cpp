#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QUrlQuery>

#include "AppModelTestSupport.h"
#include "DiagnosticLog.h"
#include "DownloaderTestSupport.h"
#include "Gate.h"
#include "KeychainTokenStore.h"
#include "LatenessProbe.h"
#include "Localization.h"
#include "MenuBarTestSupport.h"
#include "PavluneConstants.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "account/AppModelDownloaderAccount.h"
#include "app/StatusMenu.h"
#include "tools/LogExporter.h"
#include "eula/EulaAgreementManager.h"

using namespace pavlune;
using menubartest::ModelFixture;
using menubartest::ScriptedFileChooser;
using testing_support::AnswerTable;
using testing_support::LatenessProbe;
using testing_support::respond;
using testing_support::runTask;

namespace {

std::string manifest(const std::string& version, std::optional<std::string> minimum = std::nullopt) {
    Json body{{"version", version}, {"downloadURL", "https://example.com/download"}};
    if (minimum) body["minimumVersion"] = *minimum;
    return Json{{"Quoddle", body}}.dump();
}

const std::string manifestKey = "GET /ServiceInformation/version.json";

// Answers every alert with its first button, once the gate opens.
class GatedAlerts final : public AlertPresenter {
public:
    explicit GatedAlerts(std::shared_ptr<testing_support::Gate> gate) : gate_(std::move(gate)) {}
    QCoro::Task<AlertResponse> present(AlertRequest) override {
        co_await gate_->wait();
        co_return AlertResponse{0, false};
    }

private:
    std::shared_ptr<testing_support::Gate> gate_;
};

// A keyring whose read opens an unlock prompt, left open until the test answers it (or the store
// that asked goes away).
class PromptedKeyringItem final : public SecretItem {
public:
    explicit PromptedKeyringItem(std::string secret) : secret_(std::move(secret)) {}

    void observePrompts(std::function<void(bool)> observer) override { observer_ = std::move(observer); }
    SecretLookup lookup() const override {
        observer_(true);
        bool unlocked = false;
        {
            std::unique_lock guard(lock_);
            answered_.wait(guard, [this] { return answer_.has_value(); });
            unlocked = *answer_;
        }
        observer_(false);
        SecretLookup lookup;
        if (unlocked) lookup.secret = secret_;
        else lookup.failure = SecretServiceFailure{false, 2, "the keyring stayed locked"};
        return lookup;
    }
    std::optional<SecretServiceFailure> store(std::string_view, std::string_view) const override { return std::nullopt; }
    std::optional<SecretServiceFailure> clear() const override { return std::nullopt; }
    void endPrompts() noexcept override { answer(false); }

    void answer(bool unlock) {
        {
            std::lock_guard guard(lock_);
            if (!answer_) answer_ = unlock;
        }
        answered_.notify_all();
    }

private:
    std::string secret_;
    std::function<void(bool)> observer_;
    mutable std::mutex lock_;
    mutable std::condition_variable answered_;
    std::optional<bool> answer_;
};

}  // namespace

// The account's first read waits on the keyring's unlock prompt: the model says so (and so the
// status line, where print jobs show what they wait for) until the prompt is answered.
TEST(AppModel, SaysTheKeyringIsWaitingWhileItsUnlockPromptIsOpen) {
    ModelFixture f;
    const ScopedVariable language("LANGUAGE", "ja");
    auto item = std::make_shared<PromptedKeyringItem>(menubartest::tokensFor("subject-1").toJson());
    auto store = std::make_shared<KeychainTokenStore>("com.brelwick.quoddle.app.auth", item);
    AppModel& model = f.make([&store](AppDependencies& deps) { deps.tokenStore = store; });
    menubartest::SignalCount changes(&model, &AppModel::isKeyringWaitingChanged);

    ASSERT_TRUE(menubartest::pumpUntil([&] { return model.isKeyringWaiting(); }));
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_EQ(statusMenuStatusText(StatusMenuState::of(model)), "キーリングのロック解除を待っています");

    item->answer(true);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !model.isKeyringWaiting() && model.isSignedIn(); }));
    EXPECT_EQ(changes.count(), 2);
}

TEST(AppModel, KeepsTheFirstLaunchDate) {
    ModelFixture f;
    const auto earlier = std::chrono::system_clock::now() - std::chrono::hours(48);
    f.preferences->setFirstLaunchDate(earlier);
    f.make();
    ASSERT_TRUE(f.preferences->firstLaunchDate());
    EXPECT_LT(std::chrono::abs(*f.preferences->firstLaunchDate() - earlier), std::chrono::seconds(1));

    ModelFixture fresh;
    fresh.make();
    EXPECT_TRUE(fresh.preferences->firstLaunchDate().has_value());
}

TEST(AppModel, ConstructionReadsThePrinterNameOnlyAndRequiredVersion) {
    struct Case {
        std::optional<std::string> minimum;
        bool required;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{"99.0", true}, Case{std::string(PavluneConstants::version), false},
                          Case{"0.1", false}, Case{"not a version", false}}) {
        SCOPED_TRACE(c.minimum.value_or("none"));
        ModelFixture f;
        f.setPrinter({true, "Queue Name"});
        f.preferences->setMinimumSupportedVersion(c.minimum);
        AppModel& model = f.make();
        EXPECT_EQ(model.isUpdateRequired(), c.required);
        // The scheduler is asked off the main thread: its name follows (at once or a little later,
        // as the pool goes).
        EXPECT_TRUE(menubartest::pumpUntil([&] { return model.printerName() == "Queue Name"; }));
        EXPECT_FALSE(model.printerInstalled());
        EXPECT_EQ(f.daemonsMade, 0);
    }
}

TEST(AppModel, AnnouncesEachUpdateVersionOnce) {
    ModelFixture f({{manifestKey, {respond(200, manifest("9.9.9")), respond(200, manifest("9.9.9")),
                                   respond(200, manifest("9.9.9", "9.0")), respond(200, manifest("10.0.0"))}}});
    AppModel& model = f.make();
    const int before = menubartest::appLogCount("Notification: ");
    runTask(model.checkForUpdate());
    runTask(model.checkForUpdate());
    EXPECT_EQ(menubartest::appLogCount("Notification: ") - before, 1);
    ASSERT_TRUE(model.availableUpdate());
    EXPECT_EQ(model.availableUpdate()->version, "9.9.9");
    EXPECT_FALSE(model.isUpdateRequired());

    // Now required, but this version was announced already.
    runTask(model.checkForUpdate());
    EXPECT_TRUE(model.isUpdateRequired());
    EXPECT_EQ(f.preferences->minimumSupportedVersion(), std::optional<std::string>("9.0"));
    EXPECT_EQ(menubartest::appLogCount("Notification: ") - before, 1);
    EXPECT_EQ(f.eventCount("update_required"), 1);

    // A new version, no minimum: supported again and announced.
    const int supportedBefore = menubartest::appLogCount("This version is supported again");
    runTask(model.checkForUpdate());
    EXPECT_FALSE(model.isUpdateRequired());
    EXPECT_EQ(menubartest::appLogCount("This version is supported again") - supportedBefore, 1);
    EXPECT_EQ(menubartest::appLogCount("Notification: ") - before, 2);
    EXPECT_EQ(f.eventCount("update_available"), 2);
}

TEST(AppModel, FailedUpdateCheckChangesNothing) {
    ModelFixture f({{manifestKey, {respond(500)}}});
    f.preferences->setMinimumSupportedVersion("99.0");
    AppModel& model = f.make();
    menubartest::SignalCount spy(&model, &AppModel::isUpdateRequiredChanged);
    const int before = menubartest::appLogCount("Update check failed");
    runTask(model.checkForUpdate());
    EXPECT_EQ(menubartest::appLogCount("Update check failed") - before, 1);
    EXPECT_TRUE(model.isUpdateRequired());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(f.preferences->minimumSupportedVersion(), std::optional<std::string>("99.0"));
}

TEST(AppModel, SavingsAndStorageWhileSignedOutDoNothing) {
    ModelFixture f;
    AppModel& model = f.make();
    menubartest::SignalCount loading(&model, &AppModel::savingsLoadingChanged);
    menubartest::SignalCount storage(&model, &AppModel::storageChanged);
    runTask(model.refreshSavings());
    runTask(model.refreshAccountDetails());
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(storage.count(), 0);
    EXPECT_TRUE(f.transport->requests.empty());
}

TEST(AppModel, StorageFailuresMapToTheirStates) {
    struct Case {
        int status;
        AppModel::StorageState expected;
    };
    for (const Case& c : {Case{404, load_state::UserNotFound{}},
                          Case{500, load_state::Failed{L("情報を取得できませんでした")}},
                          Case{200, load_state::Loaded<StorageDisplayState>{{1234, 0}}}}) {
        SCOPED_TRACE(c.status);
        ModelFixture f({{"GET /users/storage", {respond(c.status, R"({"totalBytes":1234})")}},
                        {"GET /users/documents", {respond(500)}}});
        f.tokens->save(menubartest::tokensFor("subject-1"));
        AppModel& model = f.make();
        ASSERT_TRUE(model.isSignedIn());
        runTask(model.refreshAccountDetails());
        EXPECT_EQ(model.storage(), c.expected);
        EXPECT_FALSE(model.savingsLoading());
    }
}

TEST(AppModel, AccountIDSignalsOnlyOnChangeWhileTheRestSignalsEveryTime) {
    ModelFixture f;
    f.tokens->save(menubartest::tokensFor("subject-1"));
    AppModel& model = f.make();
    menubartest::SignalCount signedIn(&model, &AppModel::isSignedInChanged);
    menubartest::SignalCount email(&model, &AppModel::accountEmailChanged);
    menubartest::SignalCount account(&model, &AppModel::accountIDChanged);
    model.refreshAccountState();
    model.refreshAccountState();
    EXPECT_EQ(signedIn.count(), 2);
    EXPECT_EQ(email.count(), 2);
    EXPECT_EQ(account.count(), 0);
    f.tokens->save(menubartest::tokensFor("subject-2"));
    model.refreshAccountState();
    EXPECT_EQ(account.count(), 1);
    EXPECT_EQ(model.accountID(), std::optional<std::string>("subject-2"));
}

// The downloader's view of the model: the same account, library and refresh, and one account
// signal for each change the model makes.
TEST(AppModel, DownloaderAccountFollowsTheModel) {
    ModelFixture f;
    f.tokens->save(menubartest::tokensFor("subject-1"));
    AppModel& model = f.make();
    AppModelDownloaderAccount account(model);
    menubartest::SignalCount changes(&account, &DownloaderAccount::accountIDChanged);
    EXPECT_TRUE(account.isSignedIn());
    EXPECT_EQ(account.accountID(), std::optional<std::string>("subject-1"));
    EXPECT_EQ(&account.documentLibrary(), &model.documentLibrary());

    f.tokens->save(menubartest::tokensFor("subject-2"));
    account.refreshAccountState();
    EXPECT_EQ(account.accountID(), std::optional<std::string>("subject-2"));
    model.signOut();
    EXPECT_FALSE(account.isSignedIn());
    EXPECT_EQ(account.accountID(), std::nullopt);
    EXPECT_EQ(changes.count(), 2);
}

TEST(AppModel, SignOutWhileSignedOutStillClearsTheSavings) {
    ModelFixture f;
    f.pageCounts->upsert(1700000000000, 3, 1700000000);
    AppModel& model = f.make();
    EXPECT_EQ(model.savingsData().pageCounts.size(), 1u);
    model.signOut();
    EXPECT_TRUE(model.savingsData().pageCounts.empty());
    EXPECT_FALSE(std::filesystem::exists(f.pageCounts->path()));
    EXPECT_EQ(f.eventCount("logout"), 1);
}

TEST(AppModel, FailedDeletionChangesNothing) {
    ModelFixture f({{"DELETE /users", {respond(500)}}});
    f.tokens->save(menubartest::tokensFor("subject-1"));
    f.pageCounts->upsert(1700000000000, 3, 1700000000);
    AppModel& model = f.make();
    const SavingsSnapshot savings = model.savingsData();
    runTask(model.deleteAccount());
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_TRUE(f.tokens->load().has_value());
    EXPECT_EQ(model.savingsData(), savings);
    EXPECT_EQ(model.storage(), AppModel::StorageState(load_state::Idle{}));
    ASSERT_EQ(f.alerts->requests().size(), 1u);
    EXPECT_EQ(f.alerts->requests()[0].message.toStdString(), L("退会できませんでした"));
    EXPECT_EQ(f.eventCount("delete_account"), 0);
    EXPECT_EQ(f.eventCount("app_error"), 1);
}

TEST(AppModel, MarksTheFirstPrintOnce) {
    ModelFixture f;
    AppModel& model = f.make();
    menubartest::SignalCount spy(&model, &AppModel::testPrintSucceededChanged);
    model.markPrintSucceeded();
    model.markPrintSucceeded();
    EXPECT_EQ(f.eventCount("first_print"), 1);
    EXPECT_TRUE(model.testPrintSucceeded());
    EXPECT_TRUE(f.preferences->firstPrintSucceeded());
    EXPECT_EQ(spy.count(), 2);
}

TEST(AppModel, AsksForConsentOnceAfterAPrintAndNeverDuringTheGuide) {
    {
        ModelFixture f({}, true);
        AppModel& model = f.make();
        model.isSetupGuideOpen = true;
        model.markPrintSucceeded();
        EXPECT_EQ(f.consentAsked, 0);
        // Once the guide was completed, an open guide no longer holds the question back.
        f.preferences->setSetupGuideCompleted(true);
        EXPECT_FALSE(model.isSetupGuideInProgress());
    }
    {
        ModelFixture f({}, true);
        // The question stays open until the gate opens.
        auto gate = std::make_shared<testing_support::Gate>();
        AppDependencies deps = f.dependencies();
        deps.askAnalyticsConsent = [&f, gate]() -> QCoro::Task<std::optional<bool>> {
            ++f.consentAsked;
            co_await gate->wait();
            co_return false;
        };
        AppModel model(std::move(deps));
        model.markPrintSucceeded();
        model.markPrintSucceeded();
        EXPECT_EQ(f.consentAsked, 1);
        gate->open();
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !model.isConsentPromptRunning(); }));
        EXPECT_EQ(model.analyticsConsent(), AnalyticsConsent::denied);
        model.markPrintSucceeded();
        EXPECT_EQ(f.consentAsked, 1);
    }
}

TEST(AppModel, UploadRecordReplacesAnEntryAndKeepsTheFile) {
    ModelFixture f;
    AppModel& model = f.make();
    model.recordUploaded(1700000000000, 3, 1700000000);
    model.recordUploaded(1700000000000, 5, 1700000100);
    EXPECT_EQ(model.savingsData().pageCounts.at(1700000000000), 5);
    EXPECT_EQ(model.savingsData().createdTimes.at(1700000000000), 1700000100);
    EXPECT_EQ(f.pageCounts->load(), model.savingsData());
}

// A refresh's list may have been made before an upload reached the service: the count recorded
// meanwhile stays, in what the model shows and in the file.
TEST(AppModel, APageCountRecordedDuringARefreshIsKeptOverTheRefreshsOlderList) {
    ModelFixture f;
    auto gate = std::make_shared<testing_support::Gate>();
    f.transport = std::make_shared<testing_support::ScriptedTransport>(
        [gate](const HTTPRequest&) -> QCoro::Task<HTTPResponse> {
            co_await gate->wait();
            co_return respond(200, R"({"documents":[{"documentID":"1700000000000","pageCount":2,"createdTime":1700000000}]})");
        });
    f.tokens->save(menubartest::tokensFor("user-1"));
    AppModel& model = f.make();
    ASSERT_TRUE(model.isSignedIn());
    const SharedTask<void> refreshing(model.refreshSavings());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return gate->waiting() > 0; }));
    model.recordUploaded(1800000000000, 7, 1800000000);
    gate->open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return refreshing.isDone(); }));
    const SavingsSnapshot expected{{{1700000000000, 2}, {1800000000000, 7}}, {{1700000000000, 1700000000}, {1800000000000, 1800000000}}};
    EXPECT_EQ(model.savingsData(), expected);
    EXPECT_EQ(f.pageCounts->load(), expected);
}

// Once the quit began, nothing that still answers a question counts as the user's answer: the
// consent prompt, the agreement window and the print sign-in prompt are all left undecided.
TEST(AppModel, AnswersArrivingAfterTheQuitBeganAreIgnored) {
    ModelFixture f({}, true);
    auto gate = std::make_shared<testing_support::Gate>();
    AppDependencies deps = f.dependencies();
    deps.askAnalyticsConsent = [gate]() -> QCoro::Task<std::optional<bool>> {
        co_await gate->wait();
        co_return true;
    };
    f.agreementAnswer = {true, true};
    AppViews views;
    views.signInWait = f.waitPrompt;
    views.askAgreement = [gate, &f](bool) -> QCoro::Task<AgreementAnswer> {
        co_await gate->wait();
        co_return f.agreementAnswer;
    };
    // The print sign-in alert answered "sign in" once the gate opens.
    auto alerts = std::make_shared<GatedAlerts>(gate);
    deps.desktop.alerts = alerts;
    AppModel model(std::move(deps), std::move(views));

    model.markPrintSucceeded();
    std::optional<bool> agreed;
    std::optional<bool> signedIn;
    const SharedTask<void> agreement([](AppModel& m, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await m.askEulaAgreementBeforeSignIn();
    }(model, agreed));
    const SharedTask<void> signIn([](AppModel& m, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await m.signInForPrint();
    }(model, signedIn));
    ASSERT_TRUE(model.isConsentPromptRunning());

    const SharedTask<void> quitting(model.shutdown());
    EXPECT_TRUE(model.isQuitting());
    gate->open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return agreed && signedIn && !model.isConsentPromptRunning() && quitting.isDone(); }));
    EXPECT_EQ(model.analyticsConsent(), AnalyticsConsent::undecided);
    EXPECT_EQ(f.analytics.consent(), AnalyticsConsent::undecided);
    EXPECT_FALSE(*agreed);
    EXPECT_FALSE(model.hasAnyEulaAgreement());
    EXPECT_FALSE(*signedIn);
    EXPECT_TRUE(f.workspace->opened.isEmpty()) << "no browser opened for a sign-in nobody asked for";
}

// The quit waits for the work it was given, which learns of the quit through the token.
TEST(AppModel, TheQuitWaitsForTheWorkItWasGiven) {
    ModelFixture f;
    AppModel& model = f.make();
    auto gate = std::make_shared<testing_support::Gate>();
    bool toldOfTheQuit = false;
    const SharedTask<void> work([](CancellationToken quit, std::shared_ptr<testing_support::Gate> g, bool& told) -> QCoro::Task<> {
        co_await g->wait();
        told = quit.isCancelled();
    }(model.quitToken(), gate, toldOfTheQuit));
    model.waitAtQuit(work);
    EXPECT_TRUE(model.isQuitHeld());
    const SharedTask<void> quitting(model.shutdown());
    testing_support::drainEvents();
    EXPECT_FALSE(quitting.isDone());
    gate->open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return quitting.isDone(); }));
    EXPECT_TRUE(toldOfTheQuit);
    EXPECT_FALSE(model.isQuitHeld());
}

TEST(AppModel, EnvironmentAnswers) {
    ModelFixture f;
    AppModel& model = f.make();
    menubartest::SignalCount activity(&model, &AppModel::activityChanged);
    model.setActivity("Uploading");
    model.setActivity("Uploading");
    EXPECT_EQ(activity.count(), 2);
    EXPECT_EQ(model.activity(), std::optional<std::string>("Uploading"));

    model.showUpdateRequired();  // not set yet: nothing
    int opened = 0;
    model.openControlPanel = [&] { ++opened; };
    model.showUpdateRequired();
    EXPECT_EQ(opened, 1);

    const int before = menubartest::appLogCount("Notification: Model notice");
    model.notify("Model notice", "body");
    EXPECT_EQ(menubartest::appLogCount("Notification: Model notice") - before, 1);

    model.handleAuthError(std::make_exception_ptr(APIError::throttled()));
    EXPECT_FALSE(model.isSignedIn());
}

TEST(AppModel, StartOpensTheLinkOnceAndJobArrivalsFromAnyThreadRunThePipeline) {
    ModelFixture f;
    f.setPrinter({true, "Pavlune"});
    f.daemon->statusAnswer = DaemonStatus{"1.0.0", true, 9563, std::nullopt};
    AppModel& model = f.make();
    EXPECT_EQ(f.daemonsMade, 0);
    model.start();
    EXPECT_EQ(f.daemonsMade, 1);
    EXPECT_EQ(f.daemon->connects, 1);
    EXPECT_TRUE(menubartest::pumpUntil([&] { return model.printerInstalled(); }));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model.daemonStatus().has_value() && f.daemon->listings >= 1; }));
    EXPECT_EQ(model.daemonStatus()->port, 9563);

    const int listings = f.daemon->listings;
    std::thread link([&] { f.jobsArrived(); });
    link.join();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return f.daemon->listings > listings; }));

    // A daemon that stops answering reads as no status, told from one not asked yet.
    EXPECT_TRUE(model.daemonAnswered());
    f.daemon->statusAnswer.reset();
    model.refreshPrinterState();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !model.daemonStatus().has_value(); }));
    EXPECT_FALSE(model.daemonAnswered());
    f.daemon->statusAnswer = DaemonStatus{"1.0.0", true, 9563, std::nullopt};
    model.refreshPrinterState();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model.daemonAnswered(); }));
    EXPECT_TRUE(model.daemonStatus().has_value());

    // A scheduler that does not answer is told from one without the queue.
    EXPECT_TRUE(model.printServiceAnswered());
    f.setPrinter({false, "Pavlune", false});
    model.refreshPrinterState();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !model.printerInstalled(); }));
    EXPECT_FALSE(model.printServiceAnswered());
    f.setPrinter({false, "Pavlune", true});
    model.refreshPrinterState();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model.printServiceAnswered(); }));
    EXPECT_FALSE(model.printerInstalled());

    runTask(model.shutdown());
    const int after = f.daemon->listings;
    f.jobsArrived();
    menubartest::idleFor(std::chrono::milliseconds(50));
    EXPECT_EQ(f.daemon->listings, after);
    EXPECT_EQ(f.daemonsMade, 1);
}

// The keyring's stand-in: the stored tokens, each lookup answered after five seconds.
class SlowKeyring final : public SecretItem {
public:
    explicit SlowKeyring(AuthTokens stored) : stored_(std::move(stored)) {}
    SecretLookup lookup() const override {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return SecretLookup{stored_.toJson(), std::nullopt};
    }
    std::optional<SecretServiceFailure> store(std::string_view, std::string_view) const override { return std::nullopt; }
    std::optional<SecretServiceFailure> clear() const override { return std::nullopt; }

private:
    AuthTokens stored_;
};

TEST(AppModel, ASlowKeyringAndSchedulerLeaveTheWindowsLoopTurningAndShowTheirAnswersLater) {
    // Log export asks the scheduler itself: one that accepts and never answers.
    TestFolder folder;
    const menubartest::SilentSocket scheduler(folder.path() / "cups.sock");
    ASSERT_TRUE(scheduler.listening());
    ScopedVariable cupsServer("CUPS_SERVER", (folder.path() / "cups.sock").c_str());

    const AuthTokens stored = menubartest::tokensFor("account-a", "slow@example.com");
    ModelFixture f({{"GET /users/eula", {respond(200, R"({"version":1})")}}});
    ReceivedJob job;
    job.id = "job-1";
    job.title = "Printed before the keyring answered";
    f.daemon->jobs = {job};
    f.preferences->setPendingEulaVersion(PavluneConstants::eulaVersion);
    ScriptedFileChooser files;
    files.answers.push_back(QString::fromStdString((folder.path() / "logs.zip").string()));

    LatenessProbe probe;
    AppModel& model = f.make([&stored](AppDependencies& deps) {
        deps.tokenStore = std::make_shared<KeychainTokenStore>("com.brelwick.quoddle.app.auth",
                                                               std::make_shared<SlowKeyring>(stored));
        deps.printer = [] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            return PrinterRegistration::QueueState{true, "Slow Queue"};
        };
    });
    model.start();
    model.refreshPrinterState();  // as each show of the settings does
    SharedTask<void> exporting(LogExporter::exportLogs(
        model.daemon(), {files, *f.alerts, *f.workspace, DiagnosticLog::app()}));
    // Nothing known yet: shown as it is, then as it comes.
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_FALSE(model.printerInstalled());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model.isSignedIn() && model.printerInstalled(); }));
    EXPECT_EQ(model.accountEmail(), std::optional<std::string>("slow@example.com"));
    EXPECT_EQ(model.accountID(), std::optional<std::string>("account-a"));
    EXPECT_EQ(model.printerName(), "Slow Queue");
    // The job waited for the keyring and found the sign-in: nobody was asked to sign in.
    ASSERT_TRUE(menubartest::pumpUntil([&] { return f.daemon->jobs.empty() && exporting.isDone(); }));
    EXPECT_EQ(f.waitPrompt->shown, 0);
    EXPECT_TRUE(f.agreementAsks.empty());
    EXPECT_EQ(f.workspace->revealed.size(), 1);
    // Each of those waits held the loop for seconds; the bound leaves room for a loaded machine.
    EXPECT_LE(probe.worst(), std::chrono::milliseconds(500));
    runTask(model.shutdown());
}

TEST(AppModel, JobArrivalAfterTheModelIsGoneDoesNothing) {
    ModelFixture f;
    f.make().start();
    runTask(f.model->shutdown());
    f.model.reset();
    std::thread link([&] { f.jobsArrived(); });
    link.join();
    menubartest::idleFor(std::chrono::milliseconds(50));
    SUCCEED();
}

TEST(AppModel, UnitPriceIsStoredForTheMarketAtOnce) {
    ModelFixture f;
    AppModel& model = f.make();
    menubartest::SignalCount changed(&model, &AppModel::unitPriceChanged);
    const Decimal price = *Decimal::parse("0.07");
    model.setUnitPrice(price);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.preferences->unitPrice(model.market()), price);
}

TEST(AppModel, DownloadOpensTheUpdateElseTheWebSite) {
    ModelFixture f({{manifestKey, {respond(200, manifest("9.9.9"))}}});
    AppModel& model = f.make();
    model.openUpdateDownload();
    runTask(model.checkForUpdate());
    model.openUpdateDownload();
    ASSERT_EQ(f.workspace->opened.size(), 2);
    EXPECT_EQ(f.workspace->opened[0].toString().toStdString(), PavluneConstants::websiteURL());
    EXPECT_EQ(f.workspace->opened[1], QUrl(QStringLiteral("https://example.com/download")));
}

TEST(AppModel, ADownloadPageThatCannotOpenIsLoggedAndNotified) {
    ModelFixture f;
    AppModel& model = f.make();
    f.workspace->openSucceeds = false;
    const std::string address = PavluneConstants::websiteURL();
    const int logged = menubartest::appLogCount("Cannot open a browser for " + address);
    const int notified = menubartest::appLogCount("Notification: ");
    model.openUpdateDownload();
    EXPECT_EQ(menubartest::appLogCount("Cannot open a browser for " + address) - logged, 1);
    EXPECT_EQ(menubartest::appLogCount("Notification: ") - notified, 1);
}

TEST(AppModel, DecidedConsentIsNeitherAskedNorChangedByTheAgreement) {
    ModelFixture f({}, true);
    f.analytics.setConsent(AnalyticsConsent::denied);
    f.agreementAnswer = {true, true};
    AppModel& model = f.make();
    EXPECT_TRUE(runTask(model.askEulaAgreementBeforeSignIn()));
    EXPECT_EQ(f.agreementAsks, std::vector<bool>{false});
    EXPECT_EQ(model.analyticsConsent(), AnalyticsConsent::denied);
}
