// Presigned transfers through the real transport against the stand-in: HTTPS, the service on
// 127.0.0.1 and its storage on 127.0.0.2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "api/APIError.h"
#include "TestFiles.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "api/NetworkTransport.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;
using Script = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// `size` bytes that differ from block to block.
void writePattern(const fs::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // 131,072 words of 8 bytes, so one block is 1 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    // The start value must not be zero, because shifting and xoring zero gives zero for ever. It
    // is fixed, so the same size gives the same file on each run, and the state runs on from block
    // to block, so a repeated or swapped block changes the hash.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // The last write may be shorter than a block: 5 MiB + 123 bytes is five full blocks and
        // then 123 bytes. A size of 0 skips the loop and leaves an empty file.
        const auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::string sha256sum(const fs::path& file) {
    QProcess process;
    process.start("sha256sum", {QString::fromStdString(file.string())});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) return "sha256sum failed";
    // The tool prints the 64 hex digits first and the file name after them.
    return process.readAllStandardOutput().left(64).toStdString();
}


// The size of the downloads that must come through byte for byte: PAVLUNE_TEST_DOWNLOAD_MIB
// (256 by hand), smaller by default so the run stays short under the sanitizers.
std::uint64_t downloadSize() {
    const char* mib = std::getenv("PAVLUNE_TEST_DOWNLOAD_MIB");
    // The value counts MiB: the default of 24 gives 25,165,824 bytes. Tests call this once to
    // write the object and again to check its size, so it must give the same answer within a run.
    return (mib ? std::strtoull(mib, nullptr, 10) : 24) * 1024 * 1024;
}

// Each test gets its own service, folders, tokens and signing values. A test sets the service's
// routes, calls the client, and then compares what the two hosts recorded with the files and logs
// left behind.
class TransfersServiceTest : public ::testing::Test {
protected:
    void SetUp() override { makeClient(); }

    void makeClient(std::chrono::milliseconds requestTimeout = 60s) {
        // The store is kept, so a client made again with another timeout is still signed in.
        client = serviceClient(service, store, log, requestTimeout);
    }

    Script presign(const std::string& mode, Script extra = Script::object()) {
        // These three fields are written last and win over the same names in extra.
        // presign("body", {{"scheme", "http"}}) thus gives one "presign" object holding the
        // scheme, the mode and the two signing values.
        extra["mode"] = mode;
        extra["signature"] = signature;
        extra["credential"] = credential;
        return {{"presign", extra}};
    }

    // Separates the calls to the service from those to the storage, which differ only in their
    // loopback address.
    std::vector<RecordedRequest> onHost(const std::string& host) {
        std::vector<RecordedRequest> found;
        for (RecordedRequest& request : service.requests())
            if (request.host == host) found.push_back(std::move(request));
        return found;
    }

    // A template because uploads, downloads and deletions return different types. A cancellation
    // or another exception type is not caught and fails the test.
    template <typename T>
    APIError failure(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const APIError& error) {
            return error;
        }
        ADD_FAILURE() << "no APIError";
        return APIError::invalidResponse("no failure");
    }

    std::string apiLog() { return readFile(folder.path() / "api.log"); }

    void expectNoSecretsLogged() {
        // Reads the application-wide log directory as well as the test's own folder, so a line
        // written through the shared log is searched too.
        const std::string text = allLogText(folder.path()) + allLogText(DiagnosticLog::app().logDirectory());
        for (const std::string& secret : {signature, credential, access, refresh})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }

    FakeService service;
    TestFolder folder;
    // Kept apart from the folder with the logs and the upload sources, so that a test can require
    // this one to be empty or to hold exactly one file.
    TestFolder downloads;
    DiagnosticLog log{folder.path()};
    const std::string signature = unique("signature");
    const std::string credential = unique("AKIA");
    // No expiry, so the client does not renew in advance and no refresh request disturbs the
    // counts on the service host.
    const std::string access = makeJWT("account-a", std::nullopt, unique("access"));
    const std::string refresh = unique("refresh-");
    // Must stay below the access and refresh members, which its initialiser reads.
    std::shared_ptr<InMemoryTokenStore> store =
        std::make_shared<InMemoryTokenStore>(AuthTokens{access, refresh, std::nullopt, std::nullopt});
    // Declared last and so destroyed first, before the service it talks to and the log it was
    // given.
    std::unique_ptr<APIClient> client;
};

}  // namespace

TEST_F(TransfersServiceTest, UploadsArriveWholeWithoutTheClientsHeaders) {
    // The document identifier "a/b c" is escaped to a%2Fb%20c, while the file name has no
    // character that needs escaping and goes in as it is.
    const std::string presignPath = "/documents/a%2Fb%20c/content_2Fcontent.pdf";
    service.setRoutes(
        {{"routes",
          {{{"method", "PUT"}, {"path", presignPath}, {"responses", {presign("relative"), presign("body")}}},
           {{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});
    const fs::path file = folder.path() / "content.pdf";
    // 5,243,003 bytes, deliberately no multiple of 1 MiB, so a lost or padded tail would show in
    // the length and the hash.
    writePattern(file, 5 * 1024 * 1024 + 123);
    const std::string expected = sha256sum(file);

    // The two uploads meet the two scripted answers in turn, first "relative" and then "body", and
    // both ways of giving the storage address must work.
    const std::string first = runTask(client->uploadDocumentFile("a/b c", "content_2Fcontent.pdf", file));
    const std::string second = runTask(client->uploadDocumentFile("a/b c", "content_2Fcontent.pdf", file));
    EXPECT_FALSE(first.empty());
    // The same file stored twice gives two versions, so the returned identifiers must differ.
    EXPECT_NE(first, second);

    const auto onService = onHost("127.0.0.1");
    ASSERT_EQ(onService.size(), 2u);
    for (const RecordedRequest& request : onService) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.target, presignPath);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + access);
        // The service is only asked for the address; the file's bytes go to the storage alone.
        EXPECT_EQ(request.bodyLength, 0u);
    }
    const auto stored = onHost("127.0.0.2");
    ASSERT_EQ(stored.size(), 2u);
    for (const RecordedRequest& request : stored) {
        EXPECT_EQ(request.method, "PUT");
        // The escapes must survive the way to the storage: if %2F were decoded to a slash, the
        // path would name another object.
        EXPECT_EQ(request.path, "/bucket" + presignPath);
        EXPECT_NE(request.target.find("X-Amz-Signature=" + signature), std::string::npos);
        EXPECT_EQ(request.bodyLength, fs::file_size(file));
        EXPECT_EQ(request.bodySha256, expected);
        // The signature in the URL already authorises the transfer, so the account's bearer token
        // and the client's own headers must not reach the storage host.
        for (const char* header : {"Authorization", "X-Client-Version", "Content-Type", "Cookie"})
            EXPECT_EQ(request.header(header), std::nullopt) << header;
    }

    // A version header of only spaces.
    service.setRoutes({{"routes",
                        {{{"method", "PUT"}, {"path", presignPath}, {"response", presign("redirect")}},
                         {{"prefix", "/bucket/"},
                          {"response", {{"storage", true}, {"headers", {{"x-amz-version-id", "   "}}}}}}}}});
    // Blanks count as no version at all. The call fails although the storage accepted the bytes,
    // and the log line says so, which tells this case from a failed upload.
    EXPECT_EQ(failure(client->uploadDocumentFile("a/b c", "content_2Fcontent.pdf", file)),
              APIError::invalidResponse("x-amz-version-id missing"));
    EXPECT_NE(apiLog().find("S3 PUT succeeded without x-amz-version-id file=content_2Fcontent.pdf"), std::string::npos)
        << apiLog();
    expectNoSecretsLogged();
}

TEST_F(TransfersServiceTest, DownloadIsByteIdenticalAfterPlace) {
    const std::string object = "/bucket/documents/7/content_2Fcontent.pdf";
    writePattern(service.objectFile(object), downloadSize());
    service.setRoutes({{"routes",
                        {{{"path", "/documents/7/content_2Fcontent.pdf"}, {"response", presign("redirect")}},
                         {{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});
    const fs::path destination = downloads.path() / "content.pdf";

    // Downloads take the name with a slash, content/content.pdf, and the client turns it into
    // content_2Fcontent.pdf for the URL.
    DownloadedFile file = runTask(client->downloadDocumentFile("7", "content/content.pdf", "v1", destination));
    // The finished download waits in a temporary file; the destination appears only when place()
    // is called.
    EXPECT_FALSE(fs::exists(destination));
    struct stat info {};
    ASSERT_EQ(::stat(file.temporaryPath().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits, including the special ones. Only
    // the owner may read and write the file, and this is checked before place(), while it still
    // has its temporary path.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    file.place();
    // An exact list, so a temporary file left beside the destination would fail the test.
    EXPECT_EQ(filesIn(downloads.path()), std::vector<fs::path>{destination});
    EXPECT_EQ(fs::file_size(destination), downloadSize());
    EXPECT_EQ(sha256sum(destination), sha256sum(service.objectFile(object)));

    const auto storage = onHost("127.0.0.2");
    ASSERT_EQ(storage.size(), 1u);
    for (const char* header : {"Authorization", "X-Client-Version", "Cookie"})
        EXPECT_EQ(storage[0].header(header), std::nullopt) << header;
    // The requested version goes to the service as a query parameter.
    EXPECT_EQ(onHost("127.0.0.1").at(0).target, "/documents/7/content_2Fcontent.pdf?version_id=v1");
    expectNoSecretsLogged();
}

TEST_F(TransfersServiceTest, CancelledHalfwayLeavesNoFile) {
    // The storage stops after half of this, 4 MiB, so the download is sure to be unfinished when
    // it is cancelled.
    const std::uint64_t size = 8 * 1024 * 1024;
    writePattern(service.objectFile("/bucket/documents/7/content_2Fcontent.pdf"), size);
    service.setRoutes(
        {{"routes",
          {{{"path", "/documents/7/content_2Fcontent.pdf"}, {"response", presign("redirect")}},
           {{"prefix", "/bucket/"}, {"response", {{"storage", true}, {"stallAfter", size / 2}, {"stall", 30}}}}}}});
    CancellationToken cancel;
    auto pending = client->downloadDocumentFile("7", "content/content.pdf", std::nullopt,
                                                downloads.path() / "content.pdf", cancel);
    // Waits up to 1200 times 50 ms, one minute, for the partial file to reach 4 MiB. Sleeping
    // through runTask keeps the event loop going; a blocking sleep would stop the download it
    // waits for.
    for (int i = 0; i < 1200; ++i) {
        const auto files = filesIn(downloads.path());
        if (!files.empty() && fs::file_size(files[0]) >= size / 2) break;
        runTask(sleepFor(50ms));
    }
    // Makes sure there is a partial file to remove. Without this the empty folder below would
    // prove nothing.
    ASSERT_EQ(filesIn(downloads.path()).size(), 1u);
    cancel.cancel();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    EXPECT_TRUE(filesIn(downloads.path()).empty());
    EXPECT_EQ(apiLog(), "");  // the caller's choice, not a failure
}

TEST_F(TransfersServiceTest, RefusedBeforeAnythingIsSent) {
    service.setRoutes({{"routes",
                        {{{"path", "/documents/7/content_2Fcontent.pdf"}, {"response", presign("body", {{"scheme", "http"}})}},
                         {{"prefix", "/bucket/"}, {"response", {{"storage", true}}}}}}});
    const fs::path file = folder.path() / "content.pdf";
    writePattern(file, 1000);
    // The service answers normally but names a plain http address, and the client must refuse it
    // before it contacts the storage.
    EXPECT_EQ(failure(client->uploadDocumentFile("7", "content_2Fcontent.pdf", file)),
              APIError::invalidResponse("transfer URL must be https"));
    EXPECT_EQ(failure(client->downloadDocumentFile("7", "content/content.pdf", std::nullopt,
                                                   downloads.path() / "content.pdf")),
              APIError::invalidResponse("transfer URL must be https"));
    // One request for the upload and one for the download, both asking for an address; neither
    // transfer was begun.
    EXPECT_EQ(onHost("127.0.0.1").size(), 2u);
    EXPECT_TRUE(onHost("127.0.0.2").empty());

    const std::size_t before = service.requests().size();
    // Dot segments are removed when a URL path is normalised, and an empty identifier leaves no
    // segment, so these would address something else. The length 3 is needed for the last one:
    // without it the string would end at the zero byte and be a plain "a".
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
        EXPECT_EQ(failure(client->deleteDocument(id)), APIError::invalidResponse("invalid identifier"));
        EXPECT_EQ(failure(client->uploadDocumentFile(id, "content_2Fcontent.pdf", file)),
                  APIError::invalidResponse("invalid identifier"));
        // The file name follows the same rule as the document identifier.
        EXPECT_EQ(failure(client->downloadDocumentFile("7", id, std::nullopt, downloads.path() / "x")),
                  APIError::invalidResponse("invalid identifier"));
    }
    // Compared with the count from before the loop, since the two address requests above are
    // already recorded.
    EXPECT_EQ(service.requests().size(), before);
    EXPECT_TRUE(filesIn(downloads.path()).empty());
}

TEST_F(TransfersServiceTest, Fallbacks) {
    writePattern(service.objectFile("/bucket/documents/7/content_2Fcontent.pdf"), 100000);
    // The stored version is refused; the newest one is named by a 302 without a Location.
    service.setRoutes({{"routes",
                        {{{"path", "/documents/7/content_2Fcontent.pdf"},
                          {"responses",
                           {{{"status", 400}, {"json", {{"error", "no such version"}}}},
                            presign("body", {{"status", 302}})}}},
                         {{"prefix", "/bucket/"},
                          {"responses", {{{"status", 503}, {"body", "Slow Down"}}, {{"storage", true}}}}}}}});
    const fs::path destination = downloads.path() / "content.pdf";
    // The 400 makes the client ask again without the version. The storage then answers 503, which
    // is reported as throttled, whereas a 503 from the service itself stays an HTTP error.
    EXPECT_EQ(failure(client->downloadDocumentFile("7", "content/content.pdf", "v-old", destination)),
              APIError::throttled());
    // The service's third request, after both scripted answers have been used, must again get the
    // presigned address.
    DownloadedFile file = runTask(client->downloadDocumentFile("7", "content/content.pdf", std::nullopt, destination));
    file.place();
    EXPECT_EQ(fs::file_size(destination), 100000u);

    std::vector<std::string> targets;
    // Reduces a request to host, path and whether it named a version. The rest of the query holds
    // the signing values and is left out.
    for (const RecordedRequest& request : service.requests()) targets.push_back(request.host + " " + request.path +
                                                                                (request.target.find("version_id") !=
                                                                                         std::string::npos
                                                                                     ? " version_id"
                                                                                     : ""));
    // The first download makes three requests: with the version, without it, and to the storage
    // that is too busy. The second makes two, since it names no version and the storage now
    // delivers.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "127.0.0.1 /documents/7/content_2Fcontent.pdf version_id",
                           "127.0.0.1 /documents/7/content_2Fcontent.pdf",
                           "127.0.0.2 /bucket/documents/7/content_2Fcontent.pdf",
                           "127.0.0.1 /documents/7/content_2Fcontent.pdf",
                           "127.0.0.2 /bucket/documents/7/content_2Fcontent.pdf",
                       }));
    const std::string text = apiLog();
    EXPECT_NE(text.find("version_id was rejected; falling back to the latest version file=content/content.pdf"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("S3 GET failed"), std::string::npos) << text;  // throttling is only reported
    expectNoSecretsLogged();
}

TEST_F(TransfersServiceTest, StalledOrUntrustedStorageGivesATransportErrorAndCleanLogs) {
    // Short enough that the stalled storage runs into the timeout instead of holding up the test.
    makeClient(1500ms);
    service.setRoutes({{"routes",
                        {{{"path", "/documents/7/stalled.pdf"}, {"response", presign("redirect")}},
                         // The service's own port under a name its certificate does not hold.
                         {{"path", "/documents/7/untrusted.pdf"},
                          {"response", presign("redirect", {{"host", "localhost"},
                                                            {"port", service.baseURL().port()}})}},
                         {{"prefix", "/bucket/"}, {"response", {{"stall", 30}}}}}}});
    // The first file's storage does not answer in time. The second is refused during the TLS
    // handshake, because localhost is not a name in the certificate.
    for (const char* path : {"stalled.pdf", "untrusted.pdf"}) {
        SCOPED_TRACE(path);
        const APIError error =
            failure(client->downloadDocumentFile("7", path, std::nullopt, downloads.path() / path));
        EXPECT_EQ(error.kind(), APIError::Kind::transport) << error.detail();
        // Both cases are transport errors, so the detail is what shows that the certificate was
        // the cause and not the timeout.
        if (std::string(path) == "untrusted.pdf") {
            EXPECT_NE(error.detail().find("certificate"), std::string::npos) << error.detail();
        }
        // The log is not emptied between the two rounds; the file name in the line keeps their
        // entries apart.
        EXPECT_NE(apiLog().find("GET S3 " + std::string(path) + " transport error"), std::string::npos) << apiLog();
    }
    EXPECT_TRUE(filesIn(downloads.path()).empty());
    expectNoSecretsLogged();
}
