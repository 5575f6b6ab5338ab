/*
 * Runs the client over a real network transport against a fake HTTPS service and checks the
 * requests that service recorded. Each test builds a client with a short or very long period,
 * records events, and then spins the event loop, because the timer, the queued calls and the
 * replies are handled only there. The recorded bodies are decoded back into form fields and JSON,
 * so the checks see what a server would read. Events recorded between two spins cannot be sent
 * before the next one, which lets the tests say what a request holds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include "DiagnosticLog.h"
#include "FakeService.h"
#include "Json.h"
#include "api/NetworkTransport.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "UsageAnalyticsClient.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Spins the event loop for `period`, or until `done` holds; whether it does.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds period = 20s) {
    // The condition is tested before the time, so one that already holds returns true without
    // handling any event, and one met in the last pass still counts.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > period.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The condition never holds, so the whole period passes; used to show that nothing more arrives.
void spinFor(std::chrono::milliseconds period) {
    spinUntil([] { return false; }, period);
}

// One request to the write API, its form fields decoded.
struct Post {
    std::map<std::string, std::string> fields;

    // A request that carries only properties has no "events" field and counts as zero events.
    Json events() const { return fields.count("events") ? Json::parse(fields.at("events")) : Json::array(); }
};

class UsageAnalyticsClientTest : public testing::Test {
protected:
    UsageAnalyticsClientTest() {
        NetworkTransport::Options transportOptions;
        // The client accepts only https, so the transport has to trust the authority behind the
        // service's certificate.
        transportOptions.extraCACertificates = service.authority();
        transport = std::make_shared<NetworkTransport>(transportOptions);
    }

    // Batch size and cap keep their defaults, 20 and 1000. Clients made in one test share the
    // device id file.
    UsageAnalyticsClient::Options options(std::chrono::milliseconds period = 300ms) const {
        UsageAnalyticsClient::Options result;
        result.period = period;
        result.deviceIDFile = deviceIDFile;
        return result;
    }
    UsageAnalyticsClient::Settings settings() const { return {service.baseURL(), "app-key-1"}; }

    // The method and content type are checked here, so each test that reads the requests checks
    // them too.
    std::vector<Post> posts() const {
        std::vector<Post> result;
        for (const RecordedRequest& request : service.requests()) {
            if (request.path != "/i") continue;
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
            Post post;
            const QUrlQuery query(QString::fromUtf8(request.body));
            // Splits at '&' and '=' before decoding, so a value the client failed to encode would
            // show up as a broken field.
            for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
                post.fields[name.toStdString()] = value.toStdString();
            result.push_back(post);
        }
        return result;
    }
    // A batch that is sent again counts again, so a test with a refused request has to count posts
    // instead.
    std::size_t eventsArrived() const {
        std::size_t count = 0;
        for (const Post& post : posts()) count += post.events().size();
        return count;
    }

    // The order matters: the log and the id file's path are built from the folder. A client is
    // local to its test and so is gone before the log it refers to.
    FakeService service;
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    std::filesystem::path deviceIDFile = folder.path() / "data" / "Pavlune" / "analytics-device-id";
    std::shared_ptr<NetworkTransport> transport;
};

}  // namespace

TEST_F(UsageAnalyticsClientTest, EventsArriveInOrderWithSegmentationAndPropertiesUnderOneDeviceID) {
    UsageAnalyticsClient client(settings(), transport, log, options());
    ASSERT_TRUE(client.isConfigured());
    client.setUserProperty("market", "jp");
    client.setUserProperty("plan", std::nullopt);
    // The 20th event queues a send, but it runs only in the spin below and then takes all 25.
    for (int n = 0; n < 25; ++n) client.recordEvent("print_upload", {{"n", std::to_string(n)}, {"kind", "pdf"}});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 25; }));
    // Five are fewer than a batch, so these wait for the 300 ms timer and make a second request.
    for (int n = 25; n < 30; ++n) client.recordEvent("print_upload", {{"n", std::to_string(n)}, {"kind", "pdf"}});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 30; }));

    const std::vector<Post> arrived = posts();
    ASSERT_GE(arrived.size(), 2u);
    // The file is written on the client's worker, so reading it without this wait could come too
    // early.
    client.waitForWrites();
    EXPECT_EQ(readTextFile(deviceIDFile), client.deviceID() + "\n");
    // Runs on across the requests from 0 to 29, so a lost, repeated or swapped event fails the
    // check.
    int expected = 0;
    for (const Post& post : arrived) {
        EXPECT_EQ(post.fields.at("app_key"), "app-key-1");
        EXPECT_EQ(post.fields.at("device_id"), client.deviceID());
        EXPECT_FALSE(post.fields.at("timestamp").empty());
        for (const Json& event : post.events()) {
            EXPECT_EQ(event.at("key"), "print_upload");
            EXPECT_EQ(event.at("count"), 1);
            EXPECT_EQ(event.at("segmentation"), (Json{{"n", std::to_string(expected)}, {"kind", "pdf"}}));
            EXPECT_TRUE(event.at("timestamp").is_number_integer());
            ++expected;
        }
    }
    // The properties go once, a cleared one as "".
    EXPECT_EQ(Json::parse(arrived[0].fields.at("user_details")),
              (Json{{"custom", {{"market", "jp"}, {"plan", ""}}}}));
    for (std::size_t i = 1; i < arrived.size(); ++i) EXPECT_EQ(arrived[i].fields.count("user_details"), 0u);

    // The same device id for the next run.
    UsageAnalyticsClient again(settings(), transport, log, options());
    EXPECT_EQ(again.deviceID(), client.deviceID());
}

TEST_F(UsageAnalyticsClientTest, AFullBatchGoesWithoutWaitingForThePeriod) {
    // With a period of an hour the timer cannot be what sends.
    UsageAnalyticsClient client(settings(), transport, log, options(1h));
    // One fewer than the default batch of 20; the next event below completes it.
    for (int n = 0; n < 19; ++n) client.recordEvent("e", {});
    spinFor(300ms);
    EXPECT_TRUE(posts().empty());
    client.recordEvent("e", {});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 20; }));
}

TEST_F(UsageAnalyticsClientTest, CollectionOffRecordsAndSendsNothing) {
    UsageAnalyticsClient client(settings(), transport, log, options(200ms));
    client.recordEvent("before", {});
    client.setCollectionEnabled(false);  // what waited goes too
    client.recordEvent("while off", {});
    client.setUserProperty("market", "jp");
    // Long enough for two ticks of 200 ms.
    spinFor(500ms);
    EXPECT_TRUE(posts().empty());

    client.setCollectionEnabled(true);
    client.recordEvent("after", {});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 1; }));
    const std::vector<Post> arrived = posts();
    EXPECT_EQ(arrived[0].events()[0].at("key"), "after");
    // The property set while collection was off was dropped, not kept for later.
    EXPECT_EQ(arrived[0].fields.count("user_details"), 0u);
}

TEST_F(UsageAnalyticsClientTest, ResetDropsWhatWaitsAndGivesANewDeviceID) {
    UsageAnalyticsClient client(settings(), transport, log, options(200ms));
    client.recordEvent("first", {});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 1; }));
    const std::string firstID = client.deviceID();

    client.recordEvent("dropped", {});
    // The reply to "first" may not have been handled yet. The reset raises the generation, so that
    // reply cannot erase "second" from the new queue.
    client.resetStoredData();
    EXPECT_NE(client.deviceID(), firstID);
    client.waitForWrites();
    EXPECT_EQ(readTextFile(deviceIDFile), client.deviceID() + "\n");
    client.recordEvent("second", {});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 2; }));

    const std::vector<Post> arrived = posts();
    EXPECT_EQ(arrived.back().fields.at("device_id"), client.deviceID());
    EXPECT_EQ(arrived.back().events().size(), 1u);
    EXPECT_EQ(arrived.back().events()[0].at("key"), "second");
}

TEST_F(UsageAnalyticsClientTest, ARefusedBatchArrivesInTheNextRound) {
    service.setRoutes({{"routes",
                        {{{"method", "POST"},
                          {"path", "/i"},
                          {"responses", {{{"status", 503}}, {{"json", {{"result", "Success"}}}}}}}}}});
    UsageAnalyticsClient client(settings(), transport, log, options(200ms));
    client.recordEvent("a", {{"x", "1"}});
    client.recordEvent("b", {});
    // Counts requests, as both events arrive twice: once with the 503 and once with the answer
    // that accepts them.
    ASSERT_TRUE(spinUntil([&] { return posts().size() == 2; }));
    spinFor(500ms);  // nothing more: the second round was accepted

    const std::vector<Post> arrived = posts();
    ASSERT_EQ(arrived.size(), 2u);
    // Each event keeps the time it was recorded, so the two texts match exactly; the request's own
    // "timestamp" field is made anew and is not compared.
    EXPECT_EQ(arrived[0].fields.at("events"), arrived[1].fields.at("events"));
    EXPECT_EQ(arrived[1].events().size(), 2u);
    EXPECT_NE(readTextFile(folder.path() / "app.log").find("Cannot send analytics, will retry: status=503"),
              std::string::npos);
}

TEST_F(UsageAnalyticsClientTest, AtMostTheCapWaitsAndTheOldestGo) {
    UsageAnalyticsClient::Options capped = options(200ms);
    capped.maxQueuedEvents = 5;
    // Above the cap, so the queue never fills a batch and only the timer sends.
    capped.batchSize = 100;
    UsageAnalyticsClient client(settings(), transport, log, capped);
    for (int n = 0; n < 8; ++n) client.recordEvent("e", {{"n", std::to_string(n)}});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 5; }));

    const Json events = posts()[0].events();
    // Of 0 to 7 the cap of 5 drops 0, 1 and 2, so the first to arrive is 3 and the last 7.
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].at("segmentation").at("n"), std::to_string(i + 3));
    const std::string text = readTextFile(folder.path() / "app.log");
    const auto first = text.find("Analytics events dropped");
    ASSERT_NE(first, std::string::npos);
    // Three events were dropped but one line is logged: the flag clears only after an accepted
    // request leaves room.
    EXPECT_EQ(text.find("Analytics events dropped", first + 1), std::string::npos);
}

TEST_F(UsageAnalyticsClientTest, WithoutAnHttpsServerAndAKeyNothingIsSent) {
    QUrl http = service.baseURL();
    http.setScheme("http");
    const std::vector<UsageAnalyticsClient::Settings> cases = {
        {http, "app-key-1"},
        {QUrl(), "app-key-1"},
        {QUrl("https:///i"), "app-key-1"},
        {service.baseURL(), ""},
    };
    std::vector<std::unique_ptr<UsageAnalyticsClient>> clients;
    for (const auto& settings : cases) {
        clients.push_back(std::make_unique<UsageAnalyticsClient>(settings, transport, log, options(100ms)));
        EXPECT_FALSE(clients.back()->isConfigured()) << settings.serverURL.toString().toStdString();
        // More than a batch, and the spin below lasts longer than the period, so both ways to
        // start a request get their chance.
        for (int n = 0; n < 25; ++n) clients.back()->recordEvent("e", {});
        clients.back()->setUserProperty("market", "jp");
    }
    spinFor(300ms);
    EXPECT_TRUE(service.requests().empty());
    // The constructor returns before it makes an id when the settings are not valid.
    EXPECT_FALSE(std::filesystem::exists(deviceIDFile));
}

TEST_F(UsageAnalyticsClientTest, TextThatIsNotUTF8ArrivesCleanedAndDoesNotBlockTheQueue) {
    UsageAnalyticsClient client(settings(), transport, log, options());
    // "\xc3" opens a two-byte character, but 'p' cannot complete it: only the first byte is
    // replaced and the 'p' stays.
    client.setUserProperty("na\xffme", "j\xc3p");
    client.recordEvent("bad\xfe", {{"title", "caf\xe9"}, {"k\x80", "ok"}});
    // Shares the queue with the bad event, so an encoder that refused the bad text would hold this
    // one back too.
    client.recordEvent("good", {{"title", "café"}});
    ASSERT_TRUE(spinUntil([&] { return eventsArrived() == 2; }));

    const std::vector<Post> arrived = posts();
    const Json first = arrived.front().events().at(0);
    EXPECT_EQ(first.at("key"), "bad\xef\xbf\xbd");
    EXPECT_EQ(first.at("segmentation"), (Json{{"title", "caf\xef\xbf\xbd"}, {"k\xef\xbf\xbd", "ok"}}));
    EXPECT_EQ(Json::parse(arrived.front().fields.at("user_details")),
              (Json{{"custom", {{"na\xef\xbf\xbdme", "j\xef\xbf\xbdp"}}}}));
    // Valid text, with its multi-byte characters, is left as it was.
    std::vector<Json> all;
    for (const Post& post : arrived)
        for (const Json& event : post.events()) all.push_back(event);
    EXPECT_EQ(all.back().at("segmentation").at("title"), "café");
}
