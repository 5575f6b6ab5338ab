/*
 * Drives a PrinterService through its public calls and checks four things after each: the answer,
 * the spool, the log and what the owner callback was told. The shared fixture builds requests,
 * writes uploads into the spool's incoming folder, and reads job states back with
 * Get-Job-Attributes, so these checks go through the service and not its job table. Job IDs start
 * at 100 there and many tests state IDs outright, so the number and order of job-making requests
 * in a test matter. Time-outs run on a clock that tests move by hand. Tables of cases cover the
 * refusals, and a last group sends requests from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IPPCodes.h"
#include "IPPDecoder.h"
#include "IPPTestClient.h"
#include "IPPValue.h"
#include "PrinterService.h"
#include "TestFiles.h"
#include "TestFolder.h"

namespace pavlune {
namespace {

namespace fs = std::filesystem;

constexpr auto op = IPPGroupTag::operation;
// The statuses are spelled as numbers, so that the tests check the value on the wire and would
// notice a changed constant in the service's own headers. In IPP, 0x04xx says that the client's
// request is at fault and 0x05xx that the server could not serve it.
constexpr std::uint16_t ok = 0x0000;
constexpr std::uint16_t badRequest = 0x0400;
constexpr std::uint16_t notPossible = 0x0404;
constexpr std::uint16_t notFound = 0x0406;
constexpr std::uint16_t formatNotSupported = 0x040A;
constexpr std::uint16_t charsetNotSupported = 0x040D;
constexpr std::uint16_t compressionNotSupported = 0x040F;
constexpr std::uint16_t operationNotSupported = 0x0501;
constexpr std::uint16_t versionNotSupported = 0x0503;
constexpr std::uint16_t busy = 0x0507;

using namespace std::chrono_literals;

// The two IDs differ so that a job spooled for the wrong owner shows up. The log test also spells
// the first one out, as "uid=1001".
constexpr std::uint32_t aliceUID = 1001;
constexpr std::uint32_t bobUID = 1002;

// The value is a std::string and keeps its full length, NUL bytes included. The owner tests rely
// on this to send names such as "alice", a NUL and "evil".
IPPAttribute name(std::string attribute, std::string value) {
    return IPPAttribute::nameWithoutLanguage(std::move(attribute), std::move(value));
}

// A request as a client sends it: charset, language and printer URI first, then `extra`.
IPPMessage request(std::uint16_t code, std::vector<IPPAttribute> extra = {}) {
    // The order matters twice: the service refuses a request that does not start with charset and
    // then language, and the validation cases find the charset with front() and the target with
    // back(). The latter holds while `extra` is empty.
    std::vector<IPPAttribute> attributes = {
        IPPAttribute::charset("attributes-charset", "utf-8"),
        IPPAttribute::language("attributes-natural-language", "en"),
        IPPAttribute::uri("printer-uri", "ipp://localhost:9563/ipp/print"),
    };
    // Extras go behind the printer URI, so they can add a "job-id" or "job-uri" but do not disturb
    // the opening attributes that the service checks.
    for (auto& attribute : extra) attributes.push_back(std::move(attribute));
    // The request ID must be above zero, since zero and negative IDs are refused. Tests that look
    // for the ID in the answer expect this 7.
    return IPPMessage{.versionMajor = 2,
                      .versionMinor = 0,
                      .code = code,
                      .requestID = 7,
                      .groups = {IPPAttributeGroup{.tag = op, .attributes = std::move(attributes)}}};
}

// Lets tests name the operation, while the overload above takes a bare code.
IPPMessage request(IPPOperation operation, std::vector<IPPAttribute> extra = {}) {
    return request(rawValue(operation), std::move(extra));
}

// Gives pointers into `message`, in the order of its groups. The message must outlive the result,
// so pass a named answer: with a temporary the pointers would dangle at the end of the statement.
std::vector<const IPPAttributeGroup*> groupsTagged(const IPPMessage& message, IPPGroupTag tag) {
    std::vector<const IPPAttributeGroup*> found;
    for (const auto& group : message.groups) {
        if (group.tag == tag) found.push_back(&group);
    }
    return found;
}

// Keeps the order of the answer, since the Get-Jobs tests compare order as well as content. A job
// group without a readable "job-id" gives -1, which no test expects, so it fails the comparison
// instead of vanishing from the list.
std::vector<std::int32_t> listedJobIDs(const IPPMessage& answer) {
    std::vector<std::int32_t> ids;
    for (const auto* group : groupsTagged(answer, IPPGroupTag::job)) {
        const auto* id = (*group)["job-id"];
        ids.push_back(id ? id->values.front().intValue().value_or(-1) : -1);
    }
    return ids;
}

// Print-Job, Create-Job and Close-Job answer with this group. The comparisons are between vectors,
// so the order of the names is checked too.
const std::vector<std::string> shortGroup = {"job-uri", "job-id", "job-state", "job-state-reasons"};
// What Get-Job-Attributes reports when nothing is selected. It starts with the four names of the
// short group, and requested attributes come back in this order whatever order the client asked
// in.
const std::vector<std::string> fullGroup = {"job-uri",
                                            "job-id",
                                            "job-state",
                                            "job-state-reasons",
                                            "job-printer-uri",
                                            "job-name",
                                            "job-originating-user-name",
                                            "job-printer-up-time",
                                            "time-at-creation",
                                            "time-at-processing",
                                            "time-at-completed"};

// The tests repeat these values in literal form: the port in printer and job URIs, the UUID behind
// "urn:uuid:", and the user and secret in the credential table. A change here has to be made there
// too.
DaemonConfiguration configuration() {
    return DaemonConfiguration{.authUser = "pavlune",
                               .authSecret = "s3cret-value",
                               .port = 9563,
                               .printerUUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"};
}

// Holds one service with its own folder, log and spool per test, as GoogleTest makes a new fixture
// object for each. The helpers send requests as the authenticated user "pavlune"; whose job it is
// comes from "requesting-user-name" in the request instead.
class PrinterServiceTest : public ::testing::Test {
protected:
    // Sets up the spool's folders before any test stores a job. One test deletes the spool and
    // calls prepare() again to bring it back.
    PrinterServiceTest() { store.prepare(); }

    // The user database as the C interface reads it: the name ends at its first NUL. The empty
    // name is mapped too, to root, so that only the service's own check keeps it out.
    std::optional<std::uint32_t> lookUp(std::string_view loginName) {
        // A string_view need not end in a NUL, so strnlen is bounded by its size. For the ten
        // bytes "alice", NUL, "evil" it gives 5 and the look-up finds alice, which is how the
        // tests show that the service turns such names away before asking.
        const std::string cName(loginName.data(), ::strnlen(loginName.data(), loginName.size()));
        const auto it = accounts.find(cName);
        if (it == accounts.end()) return std::nullopt;
        return it->second;
    }

    // Puts the document where the server would have received it and returns its path. It creates
    // the incoming folder with its parents if they are gone, so a test that wants a missing spool
    // must not use it.
    fs::path upload(const std::string& bytes) {
        fs::create_directories(store.incomingDirectory());
        // The counter gives each upload a file of its own: the first is "incoming-1.dat", the next
        // "incoming-2.dat". Without it, requests prepared together for a race would share one
        // document.
        const fs::path path = store.incomingDirectory() / ("incoming-" + std::to_string(++uploads) + ".dat");
        writeTextFile(path, bytes);
        return path;
    }

    // Without a document path the request stands for one that came with no body, as the job
    // queries do.
    IPPMessage handle(const IPPMessage& message, std::optional<fs::path> document = std::nullopt) {
        return service.handle(IPPServerRequest{.message = message, .documentURL = std::move(document),
                                               .authenticatedUser = "pavlune"});
    }

    // Sends a whole Print-Job. The user name goes behind the extras, and an unknown user still
    // gives a successful status, with the job aborted, so callers who need a stored job should
    // check more than the code.
    IPPMessage print(const std::string& user, const std::string& bytes = "%PDF-1.7 test",
                     std::vector<IPPAttribute> extra = {}) {
        extra.push_back(name("requesting-user-name", user));
        return handle(request(IPPOperation::printJob, std::move(extra)), upload(bytes));
    }

    // value() throws when the answer holds no job, which ends the test at that point. Use this
    // helper where the job must be accepted, and send Create-Job through handle() where a refusal
    // is expected.
    std::int32_t createJob(const std::string& user) {
        const auto answer = handle(request(IPPOperation::createJob, {name("requesting-user-name", user)}));
        return answer.integer("job-id", IPPGroupTag::job).value();
    }

    // An empty `last` leaves "last-document" out altogether, which the service refuses; that is
    // different from sending false. Empty `bytes` still upload a file, of length zero, and the
    // service treats that as no content.
    IPPMessage sendDocument(std::int32_t jobID, std::optional<bool> last, const std::string& bytes,
                            std::vector<IPPAttribute> extra = {}) {
        extra.push_back(IPPAttribute::integer("job-id", jobID));
        if (last) extra.push_back(IPPAttribute::boolean("last-document", *last));
        return handle(request(IPPOperation::sendDocument, std::move(extra)), upload(bytes));
    }

    // An unknown job gives a not-found status and no job attributes, so tests also use this to
    // prove that a job was not made.
    IPPMessage jobAttributes(std::int32_t jobID, std::vector<IPPAttribute> extra = {}) {
        extra.push_back(IPPAttribute::integer("job-id", jobID));
        return handle(request(IPPOperation::getJobAttributes, std::move(extra)));
    }

    // Gives nothing when the job is unknown. Comparing that with a state is then simply unequal,
    // so a missing job fails the check without throwing.
    std::optional<std::int32_t> jobState(std::int32_t jobID) {
        return jobAttributes(jobID).integer("job-state", IPPGroupTag::job);
    }
    std::optional<std::string> jobStateReason(std::int32_t jobID) {
        return jobAttributes(jobID).string("job-state-reasons", IPPGroupTag::job);
    }

    // Reads the log file afresh at each call, so a test sees what has been written up to that
    // moment.
    std::string logText() const { return readTextFile(folder.path() / "Logs" / "printerd.log"); }

    // Adds up the spool of both known users and of root. Root is counted because the fixture's
    // look-up maps the empty name to user ID 0, so a job wrongly stored for a nameless client
    // would show here.
    std::size_t spooledJobs() {
        return store.pendingJobs(aliceUID).size() + store.pendingJobs(bobUID).size() + store.pendingJobs(0).size();
    }

    // Members are built in this order and destroyed in reverse. The log and store need the folder,
    // and the service needs the store, log and limits, so keep the service behind them.
    TestFolder folder;
    DiagnosticLog log{folder.path() / "Logs"};
    JobStore store{folder.path() / "Spool", log};
    // Names missing here, such as "mallory", count as unknown users.
    std::map<std::string, std::uint32_t> accounts{{"alice", aliceUID}, {"bob", bobUID}, {"", 0}};
    // The announced jobs, in order. A plain vector is enough while requests run on one thread; the
    // race tests replace the callback that fills it.
    std::vector<ReceivedJob> told;
    // The service calls this through a lambda that reads the member each time, so a test can put
    // another callback here after the service was made.
    std::function<void(const ReceivedJob&)> onStored = [this](const ReceivedJob& job) { told.push_back(job); };
    // The time-outs' clock, moved on by hand; at most eight jobs wait for their documents.
    JobTable::SteadyTime clock{};
    // Kept small so that a test can fill the table with a short loop. Tests must not leave more
    // than eight jobs waiting, or Create-Job answers busy.
    static constexpr std::size_t maxWaiting = 8;
    // `now` reads the fixture's clock at each call, so adding to `clock` ages the waiting jobs
    // without any sleeping. A copy of these limits still reads the same clock.
    JobTable::Limits limits{.multipleOperationTimeOut = 300s,
                            .maxUnfinishedJobs = maxWaiting,
                            .now = [this] { return clock; }};
    // The 100 is the first job ID, which the tests repeat as 100, 101 and so on. The callback, the
    // look-up and the limits all reach back into this fixture object.
    PrinterService service{configuration(), store, log, [this](const ReceivedJob& job) { onStored(job); }, 100,
                           [this](std::string_view loginName) { return lookUp(loginName); }, limits};
    // Declared behind the service because nothing uploads during construction; derived fixtures
    // start uploading when this is already zero.
    int uploads = 0;
};

// Credentials and documents, per operation

TEST_F(PrinterServiceTest, OnlyGetPrinterAttributesIsServedWithoutCredentials) {
    // Eight codes of served operations, then three the service does not serve. Unserved codes must
    // ask for credentials as well, so the rule has to be an exception for one code and not a list
    // of protected ones. They are kept as int so that a failure prints them as numbers, and cast
    // for the call.
    for (int code : {0x0002, 0x0004, 0x0005, 0x0006, 0x0008, 0x0009, 0x000A, 0x003B, 0x0000, 0x0003, 0xFFFF}) {
        EXPECT_TRUE(service.requiresAuthentication(static_cast<std::uint16_t>(code))) << code;
    }
    // Get-Printer-Attributes.
    EXPECT_FALSE(service.requiresAuthentication(0x000B));
}

TEST_F(PrinterServiceTest, OnlyPrintJobAndSendDocumentCarryADocument) {
    // Goes through the codes 0x0000 to 0x003F, which takes in Close-Job at 0x003B, and not just
    // the two that may carry a document. 0x0002 is Print-Job and 0x0006 is Send-Document.
    for (std::uint16_t code = 0; code < 0x0040; ++code) {
        EXPECT_EQ(service.acceptsDocument(code), code == 0x0002 || code == 0x0006) << code;
    }
}

struct CredentialCase {
    // Becomes the last part of the test's name. GoogleTest wants it unique within the table and
    // made of letters, digits and underscores.
    std::string label;
    std::string user;
    std::string password;
    bool accepted;
};

// Joins the shared fixture with the table's parameter, so each row runs against a newly built
// service.
class PrinterServiceCredentialTest : public PrinterServiceTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(PrinterServiceCredentialTest, ComparesUserAndSecretExactly) {
    EXPECT_EQ(service.authenticate(GetParam().user, GetParam().password), GetParam().accepted);
}

// The wrong values differ from the right ones in one place each: the last byte, one byte too few,
// one byte too many. The NUL row passes its length of 13, twelve characters and the NUL, as a
// plain literal would stop at the NUL and be the right secret; it catches a comparison that works
// on C strings.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterServiceCredentialTest,
    ::testing::Values(CredentialCase{"exact", "pavlune", "s3cret-value", true},
                      CredentialCase{"lastByteOfSecret", "pavlune", "s3cret-valuf", false},
                      CredentialCase{"lastByteOfUser", "pavlunf", "s3cret-value", false},
                      CredentialCase{"secretPrefix", "pavlune", "s3cret-valu", false},
                      CredentialCase{"secretLonger", "pavlune", "s3cret-value!", false},
                      CredentialCase{"secretWithTrailingNul", "pavlune", std::string("s3cret-value\0", 13), false},
                      CredentialCase{"wrongUserRightSecret", "root", "s3cret-value", false},
                      CredentialCase{"swapped", "s3cret-value", "pavlune", false},
                      CredentialCase{"bothEmpty", "", "", false}),
    [](const auto& testCase) { return testCase.param.label; });

TEST(PrinterServiceCredentials, EmptyCredentialsPassOnlyWhenConfiguredEmpty) {
    TestFolder folder;
    DiagnosticLog log(folder.path() / "Logs");
    JobStore store(folder.path() / "Spool", log);
    // A service of its own, since the fixture's has real credentials. The callback is null and the
    // look-up and limits take their defaults, as no job is printed here.
    PrinterService service(DaemonConfiguration{.authUser = "", .authSecret = "", .port = 9563, .printerUUID = "u"},
                           store, log, nullptr, 1);
    // An empty configuration matches empty input and nothing else: the comparison gives emptiness
    // no special meaning in either direction.
    EXPECT_TRUE(service.authenticate("", ""));
    EXPECT_FALSE(service.authenticate("", "x"));
}

// Request checks common to every operation

struct ValidationCase {
    std::string label;
    // Damages an otherwise valid request in place, so each row shows the one thing that is wrong
    // with it.
    std::function<void(IPPMessage&)> change;
    std::uint16_t status;
};

// Runs every row against Get-Printer-Attributes, which needs no job and no document, so a refusal
// can come only from the shared checks.
class PrinterServiceValidationTest : public PrinterServiceTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(PrinterServiceValidationTest, AnswersWithTheStatus) {
    IPPMessage message = request(IPPOperation::getPrinterAttributes);
    GetParam().change(message);
    const IPPMessage answer = handle(message);
    EXPECT_EQ(answer.code, GetParam().status);
    // The ID is echoed even where the ID itself is the fault, as with 0 and -5, so that the client
    // can match the refusal to its request.
    EXPECT_EQ(answer.requestID, message.requestID);
    // Refused requests carry the operation group only.
    if (GetParam().status != ok) {
        // A wrong request must not get printer or job attributes along with its error status.
        EXPECT_EQ(answer.groups.size(), 1u);
    }
}

// Gives a reference into the first group, so there must be one. Rows that clear the groups do not
// call this afterwards.
std::vector<IPPAttribute>& operationAttributes(IPPMessage& message) { return message.groups.front().attributes; }

// Replaces the charset (the first operation attribute) or the target (the last one).
std::function<void(IPPMessage&)> charsetIs(IPPAttribute charset) {
    // The charset is captured by value, because the parameter is gone by the time the test runs
    // the change.
    return [charset](IPPMessage& m) { operationAttributes(m).front() = charset; };
}
// Works on the printer URI only because the validated request has no extras behind it.
std::function<void(IPPMessage&)> targetIs(IPPAttribute target) {
    return [target](IPPMessage& m) { operationAttributes(m).back() = target; };
}

// Each row makes one change, and a few show what is tolerated: capitals in the charset, us-ascii,
// a charset attribute without text, and a "job-uri" as the target. Leaving out the language,
// swapping it with the charset or repeating the operation group is a bad request, since the
// service checks the shape of the opening group before it serves the operation.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterServiceValidationTest,
    ::testing::Values(
        ValidationCase{"wellFormed", [](IPPMessage&) {}, ok},
        ValidationCase{"version1_0", [](IPPMessage& m) { m.versionMajor = 1, m.versionMinor = 0; }, ok},
        ValidationCase{"version0_0", [](IPPMessage& m) { m.versionMajor = 0; }, versionNotSupported},
        ValidationCase{"version3_0", [](IPPMessage& m) { m.versionMajor = 3; }, versionNotSupported},
        // The version is checked first: a request that is wrong in every other way too gets 0x0503.
        ValidationCase{"version3WithoutGroups", [](IPPMessage& m) { m.versionMajor = 3, m.groups.clear(); },
                       versionNotSupported},
        ValidationCase{"requestIDZero", [](IPPMessage& m) { m.requestID = 0; }, badRequest},
        ValidationCase{"requestIDNegative", [](IPPMessage& m) { m.requestID = -5; }, badRequest},
        ValidationCase{"noGroups", [](IPPMessage& m) { m.groups.clear(); }, badRequest},
        ValidationCase{"emptyOperationGroup", [](IPPMessage& m) { operationAttributes(m).clear(); }, badRequest},
        ValidationCase{"firstGroupNotOperation",
                       [](IPPMessage& m) {
                           // Puts an empty job group in front and leaves the operation group
                           // intact behind it, so the refusal is about the order of the groups.
                           m.groups.insert(m.groups.begin(), IPPAttributeGroup{IPPGroupTag::job, {}});
                       },
                       badRequest},
        ValidationCase{"charsetOnly",
                       [](IPPMessage& m) { operationAttributes(m).erase(operationAttributes(m).begin() + 1); },
                       badRequest},
        ValidationCase{"languageBeforeCharset",
                       [](IPPMessage& m) { std::swap(operationAttributes(m)[0], operationAttributes(m)[1]); },
                       badRequest},
        ValidationCase{"twoOperationGroups", [](IPPMessage& m) { m.groups.push_back(m.groups.front()); }, badRequest},
        ValidationCase{"charsetInCapitals", charsetIs(IPPAttribute::charset("attributes-charset", "UTF-8")), ok},
        ValidationCase{"charsetUSASCII", charsetIs(IPPAttribute::charset("attributes-charset", "us-ascii")), ok},
        ValidationCase{"charsetLatin1", charsetIs(IPPAttribute::charset("attributes-charset", "ISO-8859-1")),
                       charsetNotSupported},
        ValidationCase{"charsetNotText", charsetIs(IPPAttribute::integer("attributes-charset", 3)), ok},
        ValidationCase{"noTarget", [](IPPMessage& m) { operationAttributes(m).pop_back(); }, badRequest},
        ValidationCase{"jobURIAsTarget", targetIs(IPPAttribute::uri("job-uri", "ipp://localhost:9563/jobs/1")), ok},
        ValidationCase{"targetNotText", targetIs(IPPAttribute::integer("printer-uri", 1)), badRequest},
        ValidationCase{"targetInAnotherGroup",
                       [](IPPMessage& m) {
                           // The target is copied into the new group before it is removed from the
                           // first one; the other way round, back() would already be the language.
                           // The URI is still in the message, but the service looks for it in the
                           // operation group alone.
                           m.groups.push_back(IPPAttributeGroup{IPPGroupTag::job, {operationAttributes(m).back()}});
                           operationAttributes(m).pop_back();
                       },
                       badRequest},
        ValidationCase{"unknownOperation", [](IPPMessage& m) { m.code = 0x0003; }, operationNotSupported}),
    [](const auto& testCase) { return testCase.param.label; });

TEST_F(PrinterServiceTest, AnswersInTheRequestsMajorVersionWithUTF8AndJapanese) {
    // Pairs the version asked for with the version answered. Within a major version the minor one
    // does not matter: 1.0 and 1.1 are answered as 1.1, and 2.2 as 2.0. The refused 3.0 is
    // answered as 2.0, as the service cannot answer in a version it does not speak.
    struct Case {
        std::uint8_t major, minor, answerMajor, answerMinor;
    };
    for (const Case c : {Case{1, 0, 1, 1}, Case{1, 1, 1, 1}, Case{2, 2, 2, 0}, Case{3, 0, 2, 0}}) {
        IPPMessage message = request(IPPOperation::getPrinterAttributes);
        message.versionMajor = c.major;
        message.versionMinor = c.minor;
        // Unlike the helper's usual 7, so a fixed ID in the answer would be noticed.
        message.requestID = 4242;
        const auto answer = handle(message);
        EXPECT_EQ(answer.versionMajor, c.answerMajor);
        EXPECT_EQ(answer.versionMinor, c.answerMinor);
        EXPECT_EQ(answer.requestID, 4242);
        // Asserted, because front() on an empty vector is undefined and would take the whole test
        // run down.
        ASSERT_FALSE(answer.groups.empty());
        // Compares the whole group, so an added, missing or reordered attribute fails as well. The
        // language is the printer's own and does not follow the "en" of the request.
        EXPECT_EQ(answer.groups.front(),
                  (IPPAttributeGroup{op,
                                     {IPPAttribute::charset("attributes-charset", "utf-8"),
                                      IPPAttribute::language("attributes-natural-language", "ja")}}));
    }
}

// Format and compression, per operation that takes a document

struct DocumentCheckCase {
    std::string label;
    IPPOperation operation;
    // Joined by a user, a job ID and "last-document" in the test itself, so a row gives just the
    // format or compression it is about.
    std::vector<IPPAttribute> attributes;
    std::uint16_t status;
};

class PrinterServiceDocumentCheckTest : public PrinterServiceTest,
                                        public ::testing::WithParamInterface<DocumentCheckCase> {};

// Makes one waiting job first, so that Send-Document has a target and a refusal can be shown to
// leave it untouched. The same attributes go with every operation, which keeps the rows short.
TEST_P(PrinterServiceDocumentCheckTest, RefusesBeforeAnyJobIsMadeOrStored) {
    const std::int32_t pending = createJob("alice");
    auto attributes = GetParam().attributes;
    attributes.push_back(name("requesting-user-name", "alice"));
    attributes.push_back(IPPAttribute::integer("job-id", pending));
    attributes.push_back(IPPAttribute::boolean("last-document", true));
    const auto answer = handle(request(GetParam().operation, attributes), upload("%PDF-1.7"));

    EXPECT_EQ(answer.code, GetParam().status);
    if (GetParam().status != ok) {
        // A refusal must leave nothing behind: no announcement, no spooled file, and the waiting
        // job still pending so that the client can send it a document in an accepted format.
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(spooledJobs(), 0u);
        EXPECT_EQ(jobState(pending), rawValue(IPPJobState::pending));
        // IDs run on by one, so a job made by the refused request would be 101, next to the
        // waiting 100.
        EXPECT_EQ(jobAttributes(pending + 1).code, notFound);  // no job was made
    }
}

// The same faults are tried per operation, because Validate-Job, Print-Job and Send-Document must
// agree: a client that validated a format should not be refused when it prints. Formats are
// compared with their case, so "Application/PDF" is refused. An attribute without usable text
// counts as unsupported and not as absent.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterServiceDocumentCheckTest,
    ::testing::Values(
        DocumentCheckCase{"validatePostScript", IPPOperation::validateJob,
                          {IPPAttribute::mimeType("document-format", "application/postscript")}, formatNotSupported},
        DocumentCheckCase{"validateOctetStream", IPPOperation::validateJob,
                          {IPPAttribute::mimeType("document-format", "application/octet-stream")}, ok},
        DocumentCheckCase{"validateFormatCaseSensitive", IPPOperation::validateJob,
                          {IPPAttribute::mimeType("document-format", "Application/PDF")}, formatNotSupported},
        DocumentCheckCase{"validateFormatNotText", IPPOperation::validateJob,
                          {IPPAttribute::integer("document-format", 1)}, formatNotSupported},
        DocumentCheckCase{"validateGzip", IPPOperation::validateJob, {IPPAttribute::keyword("compression", "gzip")},
                          compressionNotSupported},
        DocumentCheckCase{"validateCompressionNone", IPPOperation::validateJob,
                          {IPPAttribute::keyword("compression", "none")}, ok},
        DocumentCheckCase{"printPostScript", IPPOperation::printJob,
                          {IPPAttribute::mimeType("document-format", "application/postscript")}, formatNotSupported},
        DocumentCheckCase{"printGzip", IPPOperation::printJob, {IPPAttribute::keyword("compression", "gzip")},
                          compressionNotSupported},
        DocumentCheckCase{"printDeflate", IPPOperation::printJob, {IPPAttribute::keyword("compression", "deflate")},
                          compressionNotSupported},
        DocumentCheckCase{"printCompressionWithoutText", IPPOperation::printJob,
                          {IPPAttribute("compression", std::vector<IPPValue>{})}, compressionNotSupported},
        DocumentCheckCase{"printCupsPDFUncompressed", IPPOperation::printJob,
                          {IPPAttribute::mimeType("document-format", "application/vnd.cups-pdf"),
                           IPPAttribute::keyword("compression", "none")},
                          ok},
        DocumentCheckCase{"sendPostScript", IPPOperation::sendDocument,
                          {IPPAttribute::mimeType("document-format", "application/postscript")}, formatNotSupported},
        DocumentCheckCase{"sendGzip", IPPOperation::sendDocument, {IPPAttribute::keyword("compression", "gzip")},
                          compressionNotSupported},
        // Create-Job carries no document and checks neither.
        DocumentCheckCase{"createPostScript", IPPOperation::createJob,
                          {IPPAttribute::mimeType("document-format", "application/postscript")}, ok}),
    [](const auto& testCase) { return testCase.param.label; });

// Print-Job

TEST_F(PrinterServiceTest, PrintJobStoresTheDocumentAndTellsTheOwner) {
    const auto answer = print("alice", "%PDF-1.7 hello", {name("job-name", "Report")});

    ASSERT_EQ(answer.code, ok);
    const auto jobs = groupsTagged(answer, IPPGroupTag::job);
    ASSERT_EQ(jobs.size(), 1u);
    // Asserting a single job group above makes this first element valid to read.
    EXPECT_EQ(testkit::attributeNames(*jobs[0]), shortGroup);
    EXPECT_EQ(answer.integer("job-id", IPPGroupTag::job), 100);
    EXPECT_EQ(answer.string("job-uri", IPPGroupTag::job), "ipp://localhost:9563/jobs/100");
    // The answer already says completed: for this service a job is finished once it is stored for
    // its owner, whatever happens to it on paper later.
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));
    EXPECT_EQ(answer.string("job-state-reasons", IPPGroupTag::job), "job-completed-successfully");

    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].ippJobID, 100);
    EXPECT_EQ(told[0].title, "Report");
    EXPECT_EQ(told[0].userName, "alice");
    EXPECT_EQ(told[0].uid, aliceUID);
    // "%PDF-1.7" is 8 bytes, the space 1 and "hello" 5, which makes 14. The log line below repeats
    // the number.
    EXPECT_EQ(told[0].documentBytes, 14);
    const auto spooled = store.pendingJobs(aliceUID);
    ASSERT_EQ(spooled.size(), 1u);
    // The announced ID and the spooled one must match, as this is how the owner's side can find
    // the document it was told of. It is separate from the IPP job number 100.
    EXPECT_EQ(spooled[0].id, told[0].id);

    EXPECT_NE(logText().find("Job 100 stored as " + told[0].id + " for uid=1001 bytes=14"), std::string::npos)
        << logText();
}

// Shows the order of preference with three prints: "job-name" wins over "document-name", and with
// neither the title is empty and not made up.
TEST_F(PrinterServiceTest, JobNameFallsBackToDocumentNameThenEmpty) {
    print("alice", "%PDF", {name("document-name", "scan.pdf")});
    print("alice", "%PDF", {name("job-name", "Title"), name("document-name", "scan.pdf")});
    print("alice", "%PDF");
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].title, "scan.pdf");
    EXPECT_EQ(told[1].title, "Title");
    EXPECT_EQ(told[2].title, "");
}

// Print-Job takes an empty document as a real one, unlike Send-Document, where empty content means
// that no document came.
TEST_F(PrinterServiceTest, PrintJobOfAnEmptyDocumentIsStoredWithZeroBytes) {
    const auto answer = print("bob", "");
    EXPECT_EQ(answer.code, ok);
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].documentBytes, 0);
    EXPECT_EQ(told[0].uid, bobUID);
}

struct OwnerCase {
    std::string label;
    // Absent and empty are separate cases: absent sends no attribute at all, while empty sends one
    // with no characters.
    std::optional<std::string> user;  // none: no "requesting-user-name"
};

class PrinterServiceUnknownOwnerTest : public PrinterServiceTest, public ::testing::WithParamInterface<OwnerCase> {};

// The status is successful although nothing was stored, and the job's state carries the failure.
// The request was well formed, so the client learns the outcome from "aborted" and its reason.
TEST_P(PrinterServiceUnknownOwnerTest, AbortsTheJobAndSpoolsNothing) {
    std::vector<IPPAttribute> attributes;
    if (GetParam().user) attributes.push_back(name("requesting-user-name", *GetParam().user));
    const auto answer = handle(request(IPPOperation::printJob, attributes), upload("%PDF-1.7"));

    EXPECT_EQ(answer.code, ok);
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::aborted));
    EXPECT_EQ(answer.string("job-state-reasons", IPPGroupTag::job), "job-canceled-by-system");
    EXPECT_TRUE(told.empty());
    // Also catches a job stored for root, which is where the fixture's look-up would send the
    // empty name.
    EXPECT_EQ(spooledJobs(), 0u);
    EXPECT_NE(logText().find("Job 100 aborted: unknown requesting user"), std::string::npos) << logText();
}

// The rows with a NUL give their byte counts, 10 and 6, because a plain literal would be cut at
// the NUL and become a valid "alice".
INSTANTIATE_TEST_SUITE_P(Table, PrinterServiceUnknownOwnerTest,
                         ::testing::Values(OwnerCase{"unknownName", "mallory"},
                                           // The look-up would give root for these; the service must not ask.
                                           OwnerCase{"absent", std::nullopt}, OwnerCase{"empty", ""},
                                           // A C look-up would read this as "alice".
                                           OwnerCase{"nulInside", std::string("alice\0evil", 10)},
                                           OwnerCase{"nulAtEnd", std::string("alice\0", 6)}),
                         [](const auto& testCase) { return testCase.param.label; });

TEST_F(PrinterServiceTest, ADocumentTheSpoolCannotTakeIsAServerErrorSoTheClientSendsItAgain) {
    // Storing fails (here the spool is gone, as a full disk would fail it). Answering the job as
    // settled would make the scheduler drop it.
    const std::int32_t waiting = createJob("alice");
    // Removes the spool after the waiting job was made. That job lives in the service's table, so
    // it survives and can be sent its document again below.
    fs::remove_all(store.root());
    // Lies outside the spool, as upload() would create the incoming folder again, parents
    // included, and so undo the removal.
    const fs::path document = folder.path() / "upload.dat";
    const auto send = [&](IPPMessage message) {
        // Writes the file anew for each attempt, so that no attempt depends on what the one before
        // did with it.
        writeTextFile(document, "%PDF-1.7");
        return handle(message, document);
    };
    const auto printed = send(request(IPPOperation::printJob, {name("requesting-user-name", "alice")}));
    EXPECT_EQ(printed.code, rawValue(IPPStatus::serverErrorTemporaryError));
    EXPECT_TRUE(groupsTagged(printed, IPPGroupTag::job).empty());
    // The failed Print-Job used up ID 101, which the log names, but left no entry. The client
    // prints again and gets a new job, so an entry here would be one that nobody follows.
    EXPECT_EQ(jobAttributes(101).code, notFound) << "a job nobody was told of is not in the table";
    EXPECT_NE(logText().find("Job 101 could not be stored"), std::string::npos) << logText();

    // Send-Document: the job keeps waiting for its document.
    const auto sendDocumentTo = [&] {
        // Names the job by ID alone. Its owner was fixed as alice when Create-Job made it, so no
        // user name is needed here.
        return send(request(IPPOperation::sendDocument,
                            {IPPAttribute::integer("job-id", waiting), IPPAttribute::boolean("last-document", true)}));
    };
    EXPECT_EQ(sendDocumentTo().code, rawValue(IPPStatus::serverErrorTemporaryError));
    EXPECT_EQ(jobState(waiting), rawValue(IPPJobState::pending));
    EXPECT_TRUE(told.empty());

    // With the spool back, the very same request succeeds and the owner is told once, which proves
    // that the failed attempt did not use up the job's one document.
    store.prepare();
    EXPECT_EQ(sendDocumentTo().code, ok);
    EXPECT_EQ(jobState(waiting), rawValue(IPPJobState::completed));
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(PrinterServiceTest, OwnerIsToldAfterStoringAndBeforeTheJobIsInTheTable) {
    std::optional<std::uint16_t> lookUpDuringCallback;
    std::size_t spooledDuringCallback = 0;
    // Runs inside the service's own handling of the print and calls back into the service. A lock
    // held across the callback that the look-up also needs could hang here, so this test guards
    // against that as well.
    onStored = [&](const ReceivedJob& job) {
        told.push_back(job);
        spooledDuringCallback = store.pendingJobs(job.uid).size();
        // The job is spooled but not yet to be found by its number, so a client cannot see a
        // completed job before the owner has heard of it. After print() returns, the same look-up
        // succeeds.
        lookUpDuringCallback = jobAttributes(job.ippJobID).code;
    };

    const auto answer = print("alice");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(spooledDuringCallback, 1u);
    EXPECT_EQ(lookUpDuringCallback, notFound);
    EXPECT_EQ(answer.code, ok);
    EXPECT_EQ(jobState(100), rawValue(IPPJobState::completed));
}

// Create-Job, Send-Document, Close-Job

TEST_F(PrinterServiceTest, CreateJobWaitsForItsDocument) {
    const auto answer = handle(request(IPPOperation::createJob, {name("requesting-user-name", "alice")}));
    EXPECT_EQ(answer.code, ok);
    ASSERT_EQ(groupsTagged(answer, IPPGroupTag::job).size(), 1u);
    EXPECT_EQ(testkit::attributeNames(*groupsTagged(answer, IPPGroupTag::job)[0]), shortGroup);
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::pending));
    EXPECT_EQ(answer.string("job-state-reasons", IPPGroupTag::job), "none");
    EXPECT_TRUE(told.empty());
}

TEST_F(PrinterServiceTest, SendDocumentWithContentCompletesTheJobWhateverLastDocumentSays) {
    const std::int32_t job = createJob("alice");
    // Content with "last-document" false still finishes the job, as a job takes one document.
    // Waiting for a further one would only end in the time-out.
    const auto answer = sendDocument(job, false, "%PDF-1.7 body");
    EXPECT_EQ(answer.code, ok);
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].ippJobID, job);

    // One document per job.
    EXPECT_EQ(sendDocument(job, true, "%PDF-1.7 more").code, notPossible);
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(PrinterServiceTest, SendDocumentWithoutContent) {
    const std::int32_t waiting = createJob("alice");
    // Nothing came and more is announced, so the job goes on waiting.
    EXPECT_EQ(sendDocument(waiting, false, "").code, ok);
    EXPECT_EQ(jobState(waiting), rawValue(IPPJobState::pending));

    const std::int32_t ended = createJob("alice");
    // Nothing came and nothing will, so the job is aborted. The request itself is still answered
    // as successful.
    const auto answer = sendDocument(ended, true, "");
    EXPECT_EQ(answer.code, ok);
    EXPECT_EQ(answer.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::aborted));
    EXPECT_EQ(jobStateReason(ended), "document-format-error");
    EXPECT_NE(logText().find("Job " + std::to_string(ended) + " has no document; aborted"), std::string::npos);
    EXPECT_TRUE(told.empty());
}

TEST_F(PrinterServiceTest, SendDocumentRefusals) {
    const std::int32_t job = createJob("alice");
    // Without a Boolean "last-document", content or not.
    EXPECT_EQ(sendDocument(job, std::nullopt, "%PDF").code, badRequest);
    EXPECT_EQ(sendDocument(job, std::nullopt, "").code, badRequest);
    // The integer 1 is not read as true: the attribute has to be a Boolean, and a wrong type
    // counts the same as a missing one.
    EXPECT_EQ(handle(request(IPPOperation::sendDocument,
                             {IPPAttribute::integer("job-id", job), IPPAttribute::integer("last-document", 1)}),
                     upload("%PDF"))
                  .code,
              badRequest);
    // The three refused requests carried or announced content, yet the job still waits and can be
    // sent a correct one.
    EXPECT_EQ(jobState(job), rawValue(IPPJobState::pending));
    // 50 above the one job made, so it names none. The request is otherwise correct, which makes
    // the unknown job the sole reason for refusal.
    EXPECT_EQ(sendDocument(job + 50, true, "%PDF").code, notFound);
    EXPECT_TRUE(told.empty());
}

TEST_F(PrinterServiceTest, JobsAreNamedByJobIDOrElseByTheEndOfJobURI) {
    const std::int32_t job = createJob("alice");
    // The job number is the last part of the URI, so ".../jobs/100" names job 100. The printer URI
    // is in the request too and does not get in the way.
    const auto byURI = handle(request(IPPOperation::sendDocument,
                                      {IPPAttribute::uri("job-uri", "ipp://localhost:9563/jobs/" + std::to_string(job)),
                                       IPPAttribute::boolean("last-document", true)}),
                              upload("%PDF"));
    EXPECT_EQ(byURI.code, ok);
    EXPECT_EQ(told.size(), 1u);

    // A "job-id" that names no job is not overruled by a "job-uri" that would.
    const auto answer = handle(request(IPPOperation::getJobAttributes,
                                       {IPPAttribute::integer("job-id", 7),
                                        IPPAttribute::uri("job-uri", "ipp://x/jobs/" + std::to_string(job))}));
    EXPECT_EQ(answer.code, notFound);
}

TEST_F(PrinterServiceTest, CloseJobAbortsAWaitingJobAndLeavesAFinishedOne) {
    // Closing without a document ends the job the same way as an empty last Send-Document, with
    // the same reason.
    const std::int32_t waiting = createJob("alice");
    const auto closed = handle(request(IPPOperation::closeJob, {IPPAttribute::integer("job-id", waiting)}));
    EXPECT_EQ(closed.code, ok);
    ASSERT_EQ(groupsTagged(closed, IPPGroupTag::job).size(), 1u);
    EXPECT_EQ(testkit::attributeNames(*groupsTagged(closed, IPPGroupTag::job)[0]), shortGroup);
    EXPECT_EQ(closed.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::aborted));
    EXPECT_EQ(jobStateReason(waiting), "document-format-error");

    // This is job 101, completed on arrival. Closing it is answered as successful but must leave
    // state and reason as they were, so the reason is read before and compared after.
    print("alice");
    const auto before = jobAttributes(101);
    const auto again = handle(request(IPPOperation::closeJob, {IPPAttribute::integer("job-id", 101)}));
    EXPECT_EQ(again.code, ok);
    EXPECT_EQ(again.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));
    EXPECT_EQ(jobAttributes(101).string("job-state-reasons", IPPGroupTag::job),
              before.string("job-state-reasons", IPPGroupTag::job));

    EXPECT_EQ(handle(request(IPPOperation::closeJob, {IPPAttribute::integer("job-id", 999)})).code, notFound);
}

// Cancel-Job

TEST_F(PrinterServiceTest, CancelJobCancelsOnlyWaitingJobs) {
    const std::int32_t waiting = createJob("alice");
    const auto canceled = handle(request(IPPOperation::cancelJob, {IPPAttribute::integer("job-id", waiting)}));
    EXPECT_EQ(canceled.code, ok);
    // Cancel-Job answers with the status alone, unlike Close-Job, so the new state has to be asked
    // for separately.
    EXPECT_TRUE(groupsTagged(canceled, IPPGroupTag::job).empty());
    const auto after = jobAttributes(waiting);
    EXPECT_EQ(after.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::canceled));
    EXPECT_EQ(after.string("job-state-reasons", IPPGroupTag::job), "job-canceled-by-user");
    // A canceled job has an end time, although it was never processed.
    EXPECT_TRUE(after.integer("time-at-completed", IPPGroupTag::job).has_value());

    struct Case {
        std::string label;
        std::int32_t job;
        std::uint16_t status;
    };
    print("alice");                                                        // 101, completed
    print("mallory");                                                      // 102, aborted
    // Jobs that have ended refuse with "not possible", whichever way they ended, and an unknown
    // one with "not found". Repeating the cancel on the first job shows that canceling twice is
    // not taken as success.
    for (const Case& c : {Case{"canceled", waiting, notPossible}, Case{"completed", 101, notPossible},
                          Case{"aborted", 102, notPossible}, Case{"unknown", 555, notFound}}) {
        const auto answer = handle(request(IPPOperation::cancelJob, {IPPAttribute::integer("job-id", c.job)}));
        EXPECT_EQ(answer.code, c.status) << c.label;
    }
    EXPECT_EQ(jobState(101), rawValue(IPPJobState::completed));
}

// Get-Job-Attributes

TEST_F(PrinterServiceTest, GetJobAttributesReportsTheWholeJobByDefault) {
    const std::int32_t waiting = createJob("alice");
    const auto pending = jobAttributes(waiting);
    ASSERT_EQ(pending.code, ok);
    ASSERT_EQ(groupsTagged(pending, IPPGroupTag::job).size(), 1u);
    EXPECT_EQ(testkit::attributeNames(*groupsTagged(pending, IPPGroupTag::job)[0]), fullGroup);
    EXPECT_EQ(pending.string("job-printer-uri", IPPGroupTag::job), "ipp://localhost:9563/ipp/print");
    EXPECT_EQ(pending.string("job-originating-user-name", IPPGroupTag::job), "alice");
    EXPECT_EQ(pending.string("job-name", IPPGroupTag::job), "");
    // value_or(0) turns a missing time into a failure, because the counts start at 1.
    EXPECT_GE(pending.integer("time-at-creation", IPPGroupTag::job).value_or(0), 1);
    EXPECT_GE(pending.integer("job-printer-up-time", IPPGroupTag::job).value_or(0), 1);
    // A waiting job has not reached these times. The attributes are still present, with the
    // special no-value marker in place of a number such as 0 that could be taken for a time.
    for (const char* time : {"time-at-processing", "time-at-completed"}) {
        EXPECT_EQ(pending.attribute(time, IPPGroupTag::job)->values,
                  std::vector{IPPValue::outOfBand(IPPValueTag::noValue)});
    }
    // Names are written as the protocol types them.
    EXPECT_EQ(pending.attribute("job-name", IPPGroupTag::job)->values.front().as<IPPValue::String>()->tag,
              IPPValueTag::nameWithoutLanguage);
    // IPP tells enumerations from integers by their type tag, so the kind is checked apart from
    // the number.
    EXPECT_EQ(pending.attribute("job-state", IPPGroupTag::job)->values.front().kind(), IPPValue::Kind::enumValue);

    print("alice");
    const auto done = jobAttributes(101);
    const auto processed = done.integer("time-at-processing", IPPGroupTag::job);
    ASSERT_TRUE(processed.has_value());
    // Storing the document is the whole of the processing, so both times are equal.
    EXPECT_EQ(done.integer("time-at-completed", IPPGroupTag::job), processed);
}

TEST_F(PrinterServiceTest, GetJobAttributesSelectsRequestedAttributesInTheGroupsOrder) {
    const std::int32_t job = createJob("alice");
    struct Case {
        // The requested values are given as raw values and not as strings, so that the last row
        // can send integers.
        std::vector<IPPValue> requested;
        std::vector<std::string> expected;
    };
    const auto kw = [](const char* text) { return IPPValue::string(IPPValueTag::keyword, text); };
    // The first row asks for state before ID and gets them in the group's order. "job-template" is
    // known but has nothing to report, while one group name or "all" among other values brings in
    // the whole list. Values without text select nothing.
    for (const Case& c : {Case{{kw("job-state"), kw("job-id")}, {"job-id", "job-state"}},
                          Case{{kw("job-template")}, {}},
                          Case{{kw("job-status")}, fullGroup},
                          Case{{kw("job-description")}, fullGroup},
                          Case{{kw("job-id"), kw("all")}, fullGroup},
                          Case{{IPPValue::integer(1), IPPValue::integer(2)}, {}}}) {
        const auto answer = jobAttributes(job, {IPPAttribute("requested-attributes", c.requested)});
        // The job group is there even when no attribute was selected, so the client can still tell
        // that the job was found.
        ASSERT_EQ(groupsTagged(answer, IPPGroupTag::job).size(), 1u);
        EXPECT_EQ(testkit::attributeNames(*groupsTagged(answer, IPPGroupTag::job)[0]), c.expected);
    }
    EXPECT_EQ(jobAttributes(job + 1).code, notFound);
}

// Get-Jobs

class PrinterServiceGetJobsTest : public PrinterServiceTest {
protected:
    // Jobs 100 to 105: alice waits (100), alice completed (101), bob waits (102),
    // bob aborted (103), alice completed (104), alice canceled (105).
    PrinterServiceGetJobsTest() {
        // The tests below name these jobs by number, so adding, removing or reordering a request
        // here shifts the IDs they expect. The service already exists, as the base fixture is
        // built first.
        createJob("alice");
        print("alice");
        createJob("bob");
        handle(request(IPPOperation::createJob, {name("requesting-user-name", "bob")}));
        handle(request(IPPOperation::closeJob, {IPPAttribute::integer("job-id", 103)}));
        print("alice");
        createJob("alice");
        handle(request(IPPOperation::cancelJob, {IPPAttribute::integer("job-id", 105)}));
    }

    IPPMessage getJobs(std::vector<IPPAttribute> attributes) {
        return handle(request(IPPOperation::getJobs, std::move(attributes)));
    }
};

TEST_F(PrinterServiceGetJobsTest, SelectsByWhichJobsMyJobsAndLimit) {
    // The lambdas build single attributes, so each row below reads as the query it stands for.
    const auto which = [](const char* value) { return IPPAttribute::keyword("which-jobs", value); };
    const auto limit = [](std::int32_t value) { return IPPAttribute::integer("limit", value); };
    const auto mine = IPPAttribute::boolean("my-jobs", true);
    struct Case {
        std::string label;
        std::vector<IPPAttribute> attributes;
        std::vector<std::int32_t> expected;
    };
    // The limit cuts the list after the selection: completed jobs are 101, 103, 104 and 105, and a
    // limit of 2 leaves 101 and 103. Zero and negative limits list nothing; a negative one turned
    // straight into an unsigned size would be huge and list everything. "my-jobs" compares the
    // whole name, so "not-alice" gets none of alice's jobs, and without a user name nobody's jobs
    // are mine.
    for (const Case& c : {
             Case{"default", {}, {100, 102}},
             Case{"notCompleted", {which("not-completed")}, {100, 102}},
             Case{"allReadsAsNotCompleted", {which("all")}, {100, 102}},
             Case{"completed", {which("completed")}, {101, 103, 104, 105}},
             Case{"completedLimit2", {which("completed"), limit(2)}, {101, 103}},
             Case{"limitAboveCount", {limit(50)}, {100, 102}},
             Case{"limitZero", {limit(0)}, {}},
             Case{"limitNegative", {which("completed"), limit(-1)}, {}},
             Case{"limitMostNegative", {limit(std::numeric_limits<std::int32_t>::min())}, {}},
             Case{"myJobsOfAlice", {name("requesting-user-name", "alice"), mine, which("completed")}, {101, 104, 105}},
             Case{"myJobsOfBob", {name("requesting-user-name", "bob"), mine}, {102}},
             Case{"myJobsWithoutUser", {mine, which("completed")}, {}},
             Case{"myJobsOfStranger", {name("requesting-user-name", "not-alice"), mine}, {}},
             Case{"myJobsFalse", {name("requesting-user-name", "bob"), IPPAttribute::boolean("my-jobs", false)},
                  {100, 102}},
         }) {
        const auto answer = getJobs(c.attributes);
        EXPECT_EQ(answer.code, ok) << c.label;
        EXPECT_EQ(listedJobIDs(answer), c.expected) << c.label;
    }
}

TEST_F(PrinterServiceGetJobsTest, ReportsJobIDAndURIUnlessAskedForMore) {
    // Get-Jobs has a shorter default than Get-Job-Attributes: just URI and ID for each job.
    const auto plain = getJobs({});
    for (const auto* group : groupsTagged(plain, IPPGroupTag::job)) {
        EXPECT_EQ(testkit::attributeNames(*group), (std::vector<std::string>{"job-uri", "job-id"}));
    }
    const auto all = getJobs({IPPAttribute::keyword("requested-attributes", "all")});
    ASSERT_EQ(groupsTagged(all, IPPGroupTag::job).size(), 2u);
    for (const auto* group : groupsTagged(all, IPPGroupTag::job)) EXPECT_EQ(testkit::attributeNames(*group), fullGroup);

    // With "my-jobs" and no user name the list is empty, and an empty list is a successful answer
    // without job groups.
    const auto none = getJobs({IPPAttribute::boolean("my-jobs", true)});
    EXPECT_EQ(none.groups.size(), 1u);  // the operation group only
}

// Get-Printer-Attributes

TEST_F(PrinterServiceTest, GetPrinterAttributesReportsThePrinterWithItsLiveValues) {
    // Two jobs are left waiting and one is completed, so the queue count below must be 2 and not
    // 3.
    createJob("alice");
    createJob("bob");
    print("alice");
    const auto answer = handle(request(IPPOperation::getPrinterAttributes));
    ASSERT_EQ(answer.code, ok);
    const auto printers = groupsTagged(answer, IPPGroupTag::printer);
    ASSERT_EQ(printers.size(), 1u);
    // Fixes the size of the whole printer description, so a change to the service's attribute list
    // has to be repeated here.
    EXPECT_EQ(printers[0]->attributes.size(), 62u);
    constexpr auto printer = IPPGroupTag::printer;
    // The printer's own URI, whatever the request named.
    EXPECT_EQ(answer.string("printer-uri-supported", printer), "ipp://localhost:9563/ipp/print");
    EXPECT_EQ(answer.string("printer-uuid", printer), "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(answer.integer("queued-job-count", printer), 2);
    EXPECT_GE(answer.integer("printer-up-time", printer).value_or(0), 1);
    EXPECT_EQ(answer.integer("printer-state", printer), rawValue(IPPPrinterState::idle));
    EXPECT_EQ(answer.boolean("printer-is-accepting-jobs", printer), true);
    // Comes from the 300 seconds in the fixture's limits, so the client is told the same time-out
    // that the service applies.
    EXPECT_EQ(answer.integer("multiple-operation-time-out", printer), 300);
}

TEST_F(PrinterServiceTest, GetPrinterAttributesHonoursRequestedAttributesAndThePort) {
    auto other = configuration();
    // 631 is the usual IPP port, yet the URI must still spell it out.
    other.port = 631;
    // Shares the fixture's spool and log but has its own configuration. A null callback will do,
    // as no job is printed on it.
    PrinterService onOtherPort(other, store, log, nullptr, 1);
    const auto answer = onOtherPort.handle(IPPServerRequest{
        .message = request(IPPOperation::getPrinterAttributes,
                           {IPPAttribute::keyword("requested-attributes", "printer-uri-supported")}),
        .documentURL = std::nullopt,
        .authenticatedUser = std::nullopt});
    const auto printers = groupsTagged(answer, IPPGroupTag::printer);
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0]->attributes,
              std::vector{IPPAttribute::uri("printer-uri-supported", "ipp://localhost:631/ipp/print")});
    EXPECT_EQ(onOtherPort.printerURI(), "ipp://localhost:631/ipp/print");
}

// Get-Printer-Attributes answered at once, from the attributes encoded when the service was made

struct AtOnceCase {
    std::string label;
    std::vector<IPPAttribute> extra;
    // Defaults to 2 as in request(); one row sets 1 to have the answer's version compared as well.
    std::uint8_t versionMajor = 2;
};

class PrinterServiceAtOnceTest : public PrinterServiceTest, public ::testing::WithParamInterface<AtOnceCase> {
protected:
    // Gives nothing if the service declines to answer at once. Otherwise the encoded bytes are
    // decoded again, so that they can be compared with the message that handle() returns.
    std::optional<IPPMessage> answeredAtOnce(const IPPMessage& message) {
        const auto bytes = service.answerAtOnce(
            IPPServerRequest{.message = message, .documentURL = std::nullopt, .authenticatedUser = std::nullopt});
        if (!bytes) return std::nullopt;
        return IPPDecoder::decode(*bytes).message;
    }
};

TEST_P(PrinterServiceAtOnceTest, IsWhatHandleAnswers) {
    // Makes the live values differ from a service without jobs, so a count encoded once and never
    // updated would be noticed.
    createJob("alice");  // a queued job count of 1
    IPPMessage message = request(IPPOperation::getPrinterAttributes, GetParam().extra);
    message.versionMajor = GetParam().versionMajor;
    // Taken before handle(), so its up time is the earlier of the two. The comparison below counts
    // on that order.
    const std::optional<IPPMessage> atOnce = answeredAtOnce(message);
    IPPMessage handled = handle(message);
    ASSERT_TRUE(atOnce);
    // The up time may have gone on by a second between the two.
    if (const auto* upTime = atOnce->attribute("printer-up-time", IPPGroupTag::printer)) {
        for (auto& group : handled.groups) {
            for (auto& attribute : group.attributes) {
                if (attribute.name != "printer-up-time") continue;
                const auto earlier = upTime->values.at(0).intValue().value();
                // One second is allowed for the clock to tick between the two calls; more would
                // mean that they do not count from the same start.
                EXPECT_LE(attribute.values.at(0).intValue().value() - earlier, 1);
                // Levels the one value that may differ, so that the whole messages can then be
                // compared for equality.
                attribute = *upTime;
            }
        }
    }
    EXPECT_EQ(*atOnce, handled);
}

// The rows aim at the selection, where two separate ways to build the answer could drift apart:
// repeated and unknown names, a group name behind a single name, values without text, names that
// carry a language, and near misses such as "printer-stat" or another case. A change to the
// selection in one path has to be matched in the other.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterServiceAtOnceTest,
    ::testing::Values(
        AtOnceCase{"everything", {}},
        AtOnceCase{"namesInTheListsOrderDuplicatesAndUnknown",
                   {IPPAttribute::keyword("requested-attributes", "queued-job-count", "printer-name", "no-such-thing",
                                          "printer-name", "printer-up-time", "media-col-database")}},
        AtOnceCase{"aGroupNameAfterAName",
                   {IPPAttribute::keyword("requested-attributes", "printer-name", "printer-description")}},
        AtOnceCase{"noTextValuesMeanEverything",
                   {IPPAttribute("requested-attributes", std::vector{IPPValue::integer(3)})}},
        AtOnceCase{"namesWithLanguage",
                   {IPPAttribute("requested-attributes", std::vector{IPPValue::nameWithLanguage("en", "printer-state"),
                                                                     IPPValue::integer(3)})}},
        AtOnceCase{"exactNamesOnly", {IPPAttribute::keyword("requested-attributes", "Printer-State", "printer-stat")}},
        AtOnceCase{"versionOne", {IPPAttribute::keyword("requested-attributes", "printer-state")}, 1}),
    [](const auto& testCase) { return testCase.param.label; });

TEST_F(PrinterServiceTest, RefusedRequestsAndOtherOperationsAreLeftToHandle) {
    // True when the service gave no bytes. The caller is then expected to pass the same request to
    // handle(), which makes the refusal.
    const auto leftToHandle = [this](const IPPMessage& message) {
        return !service.answerAtOnce(
            IPPServerRequest{.message = message, .documentURL = std::nullopt, .authenticatedUser = std::nullopt});
    };
    // Each of the three is a Get-Printer-Attributes request with a single fault, so the operation
    // alone is not enough for the quick answer. The last check shows that the undamaged request
    // does get one.
    IPPMessage noID = request(IPPOperation::getPrinterAttributes);
    noID.requestID = 0;
    IPPMessage versionThree = request(IPPOperation::getPrinterAttributes);
    versionThree.versionMajor = 3;
    IPPMessage latin1 = request(IPPOperation::getPrinterAttributes);
    latin1.groups[0].attributes[0] = IPPAttribute::charset("attributes-charset", "iso-8859-1");
    EXPECT_TRUE(leftToHandle(noID));
    EXPECT_TRUE(leftToHandle(versionThree));
    EXPECT_TRUE(leftToHandle(latin1));
    EXPECT_TRUE(leftToHandle(request(IPPOperation::getJobs)));
    EXPECT_FALSE(leftToHandle(request(IPPOperation::getPrinterAttributes)));
}

TEST_F(PrinterServiceTest, AFailingAnnouncementStillAnswersTheStoredJob) {
    // The job is in the spool: a failure answer would make the client send it a second time.
    onStored = [](const ReceivedJob&) { throw std::runtime_error("broken callback"); };
    IPPMessage answer;
    // The exception must stop inside the service. If it came out of handle(), the client would get
    // no answer for a job that is already its owner's.
    EXPECT_NO_THROW(answer = print("alice"));
    EXPECT_EQ(answer.code, 0x0000);
    EXPECT_EQ(answer.requestID, 7);
    EXPECT_EQ(store.pendingJobs(aliceUID).size(), 1u);
    EXPECT_NE(logText().find("Cannot announce job "), std::string::npos);
}

// The client never got the answer and will send the job again: the job must not stand twice.
TEST_F(PrinterServiceTest, AJobWhoseAnswerWasNotDeliveredIsAbortedAndLeavesTheSpool) {
    const auto undelivered = [&](const IPPMessage& message, const IPPMessage& answer) {
        // Passes the answer along with the request, because a Print-Job request holds no job ID
        // and the answer does.
        service.answerUndelivered(IPPServerRequest{.message = message, .documentURL = std::nullopt,
                                                   .authenticatedUser = "pavlune"},
                                  answer);
    };
    const auto printRequest = request(IPPOperation::printJob, {name("requesting-user-name", "alice")});
    const auto printed = handle(printRequest, upload("%PDF-1.7 printed"));
    ASSERT_EQ(store.pendingJobs(aliceUID).size(), 1u);
    undelivered(printRequest, printed);
    // The job was completed a moment ago and is turned back to aborted. This is a change that a
    // client cannot bring about with Cancel-Job, which refuses completed jobs.
    EXPECT_EQ(jobState(100), rawValue(IPPJobState::aborted));
    EXPECT_EQ(jobStateReason(100), "job-canceled-by-system");
    EXPECT_EQ(spooledJobs(), 0u);
    EXPECT_NE(logText().find("Job 100 aborted: its client went away before the answer"), std::string::npos);

    // Job 101 has no document yet, but nobody knows its number, so it is aborted at once and does
    // not hold a place until the time-out.
    const auto createRequest = request(IPPOperation::createJob, {name("requesting-user-name", "bob")});
    const auto created = handle(createRequest);
    undelivered(createRequest, created);
    EXPECT_EQ(jobState(101), rawValue(IPPJobState::aborted));

    const std::int32_t waiting = createJob("bob");
    const auto sendRequest = request(IPPOperation::sendDocument, {IPPAttribute::integer("job-id", waiting),
                                                                  IPPAttribute::boolean("last-document", true)});
    // Here the client did know the job from its Create-Job answer. Losing the answer to
    // Send-Document still aborts it and empties the spool, as the client cannot tell that its
    // document arrived.
    const auto sent = handle(sendRequest, upload("%PDF-1.7 sent"));
    ASSERT_EQ(store.pendingJobs(bobUID).size(), 1u);
    undelivered(sendRequest, sent);
    EXPECT_EQ(jobState(waiting), rawValue(IPPJobState::aborted));
    EXPECT_EQ(spooledJobs(), 0u);

    // Answers that made no job, and jobs settled otherwise, are left alone.
    const std::int32_t canceled = createJob("alice");
    handle(request(IPPOperation::cancelJob, {IPPAttribute::integer("job-id", canceled)}));
    const auto closeRequest = request(IPPOperation::closeJob, {IPPAttribute::integer("job-id", canceled)});
    // The Close-Job answer does carry this job, but it was canceled before, and that outcome must
    // stand.
    undelivered(closeRequest, handle(closeRequest));
    EXPECT_EQ(jobState(canceled), rawValue(IPPJobState::canceled));
    const auto refusedRequest = request(IPPOperation::printJob, {IPPAttribute::mimeType("document-format", "text/plain")});
    // The refused print has no job in its answer, so there is nothing to undo.
    undelivered(refusedRequest, handle(refusedRequest, upload("text")));
    const std::int32_t kept = print("alice").integer("job-id", IPPGroupTag::job).value();
    const auto attributesRequest = request(IPPOperation::getJobAttributes, {IPPAttribute::integer("job-id", kept)});
    // The answer names a completed job, yet the request merely asked about it. Undoing on the job
    // ID alone, without regard to the operation, would throw away a stored document here.
    undelivered(attributesRequest, handle(attributesRequest));
    EXPECT_EQ(jobState(kept), rawValue(IPPJobState::completed));
    // One job is left, the kept one: alice's first print was taken out of the spool above.
    EXPECT_EQ(store.pendingJobs(aliceUID).size(), 1u);
}

// Create-Job and Print-Job draw from one counter, so their numbers never meet.
TEST_F(PrinterServiceTest, JobIDsRunOnFromTheFirstID) {
    EXPECT_EQ(createJob("alice"), 100);
    EXPECT_EQ(print("bob").integer("job-id", IPPGroupTag::job), 101);
    EXPECT_EQ(createJob("alice"), 102);
}

// Jobs waiting for their document: the time-out and the bounds

TEST_F(PrinterServiceTest, AJobThatGetsNoDocumentInTimeIsAbortedAndTakesNoneLater) {
    const std::int32_t job = createJob("alice");
    // One second short of the limit, so the job must still be waiting.
    clock += 299s;
    EXPECT_EQ(jobState(job), rawValue(IPPJobState::pending));
    // Every Send-Document restarts the time-out, as "multiple-operation-time-out" means.
    EXPECT_EQ(sendDocument(job, false, "").code, ok);
    // 598 seconds after the job was made but 299 after the last Send-Document, so the job lives on
    // because of the restart.
    clock += 299s;
    EXPECT_EQ(jobState(job), rawValue(IPPJobState::pending));
    clock += 1s;
    // Exactly 300 seconds after the Send-Document, and reaching the limit is enough. The look-up
    // one second earlier did not restart the time-out, as otherwise the job would still be
    // pending.
    EXPECT_EQ(jobState(job), rawValue(IPPJobState::aborted));
    EXPECT_EQ(jobStateReason(job), "aborted-by-system");
    EXPECT_NE(logText().find("Job " + std::to_string(job) + " aborted: no document within 300 seconds"),
              std::string::npos)
        << logText();

    // A late document is refused, not stored: the client may already have seen the job as aborted.
    EXPECT_EQ(sendDocument(job, true, "%PDF-1.7 late").code, notPossible);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(spooledJobs(), 0u);
    const auto printer = handle(request(IPPOperation::getPrinterAttributes));
    // The aborted job no longer counts as queued.
    EXPECT_EQ(printer.integer("queued-job-count", IPPGroupTag::printer), 0);
    EXPECT_EQ(printer.integer("multiple-operation-time-out", IPPGroupTag::printer), 300);
}

TEST_F(PrinterServiceTest, AFullTableRefusesCreateJobAsBusyButStillTakesPrintJob) {
    const auto create = [this] { return handle(request(IPPOperation::createJob, {name("requesting-user-name", "bob")})); };
    std::vector<std::int32_t> waiting;
    // Fills all eight places. `waiting` keeps the IDs, so that single jobs can be released further
    // down.
    for (std::size_t i = 0; i < maxWaiting; ++i) waiting.push_back(createJob("alice"));
    const auto refused = create();
    EXPECT_EQ(refused.code, busy);
    EXPECT_TRUE(groupsTagged(refused, IPPGroupTag::job).empty());

    // A Print-Job never waits for its document, so a full table does not hold it up.
    const auto printed = print("bob");
    EXPECT_EQ(printed.code, ok);
    EXPECT_EQ(printed.integer("job-state", IPPGroupTag::job), rawValue(IPPJobState::completed));
    EXPECT_EQ(told.size(), 1u);

    // A job that gets its document, is canceled or times out gives its place back.
    EXPECT_EQ(sendDocument(waiting[0], true, "%PDF-1.7").code, ok);
    EXPECT_EQ(create().code, ok);
    EXPECT_EQ(create().code, busy);
    EXPECT_EQ(handle(request(IPPOperation::cancelJob, {IPPAttribute::integer("job-id", waiting[1])})).code, ok);
    EXPECT_EQ(create().code, ok);
    // All eight waiting jobs reach their time-out together, so the loop can fill the whole table
    // anew. This shows that room is made when Create-Job needs it, without a look-up of the old
    // jobs.
    clock += 300s;
    for (std::size_t i = 0; i < maxWaiting; ++i) EXPECT_EQ(create().code, ok) << i;
    EXPECT_EQ(create().code, busy);
}

TEST_F(PrinterServiceTest, GetJobsListsAtMostAHundredJobsWhateverTheLimit) {
    auto roomy = limits;
    // Above the 100 that one answer may list, as the fixture's eight places would never reach that
    // bound.
    roomy.maxUnfinishedJobs = 150;
    // Starts numbering at 1 and shares the fixture's clock through the copied limits. The clock
    // stands still, so none of the jobs times out.
    PrinterService many(configuration(), store, log, nullptr, 1,
                        [this](std::string_view loginName) { return lookUp(loginName); }, roomy);
    const auto call = [&](IPPMessage message) {
        return many.handle(IPPServerRequest{.message = std::move(message), .documentURL = std::nullopt,
                                            .authenticatedUser = "pavlune"});
    };
    // Sent without a user name, which Create-Job accepts.
    for (int i = 0; i < 150; ++i) ASSERT_EQ(call(request(IPPOperation::createJob)).code, ok);

    const auto listed = [&](std::vector<IPPAttribute> attributes) {
        return listedJobIDs(call(request(IPPOperation::getJobs, std::move(attributes))));
    };
    // Parentheses make a vector of that many elements; braces would make one element holding the
    // number. The loop fills in 1 to 100, the oldest jobs first.
    std::vector<std::int32_t> first100(PrinterService::maxListedJobs);
    for (std::size_t i = 0; i < first100.size(); ++i) first100[i] = static_cast<std::int32_t>(i + 1);
    EXPECT_EQ(listed({}), first100);
    EXPECT_EQ(listed({IPPAttribute::integer("limit", 1000)}), first100);
    EXPECT_EQ(listed({IPPAttribute::integer("limit", std::numeric_limits<std::int32_t>::max()),
                      IPPAttribute::keyword("requested-attributes", "all")}),
              first100);
    // A limit below the bound still holds, so the smaller of the two decides.
    EXPECT_EQ(listed({IPPAttribute::integer("limit", 3)}), (std::vector<std::int32_t>{1, 2, 3}));
}

// Requests racing for one job, as the server's handler threads run them

class PrinterServiceRaceTest : public PrinterServiceTest {
protected:
    // A race can turn out either way, so one run proves little. Each trial uses a new job.
    static constexpr int trials = 30;

    PrinterServiceRaceTest() {
        // Announcements come from several threads here, and the fixture's vector must not be
        // changed by two at once. An atomic count takes its place.
        onStored = [this](const ReceivedJob&) { ++announced; };
    }

    // Uploads a file of its own for each request. Call it before the threads start, as the upload
    // counter is not atomic.
    IPPServerRequest sendRequest(std::int32_t job) {
        return {.message = request(IPPOperation::sendDocument,
                                   {IPPAttribute::integer("job-id", job), IPPAttribute::boolean("last-document", true)}),
                .documentURL = upload("%PDF-1.7 raced"),
                .authenticatedUser = "pavlune"};
    }

    static IPPServerRequest jobRequest(IPPOperation operation, std::int32_t job) {
        return {.message = request(operation, {IPPAttribute::integer("job-id", job)}),
                .documentURL = std::nullopt,
                .authenticatedUser = "pavlune"};
    }

    // Handles the requests at once, each on its own thread; gives the answers' statuses in order.
    std::vector<std::uint16_t> race(const std::vector<IPPServerRequest>& requests) {
        // Sized in advance, so each thread writes its own element and the vector does not move
        // while they run.
        std::vector<std::uint16_t> statuses(requests.size());
        // Expects one arrival per request and lets all go when the last is there. Without it the
        // first thread could be done before the next has started, and nothing would race.
        std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The index is captured by value because the loop goes on changing it; the rest by
            // reference, which holds because the threads are joined before this function returns.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                statuses[i] = service.handle(requests[i]).code;
            });
        }
        // Joining also makes the statuses written by the threads visible here.
        for (std::thread& thread : threads) thread.join();
        return statuses;
    }

    std::atomic<int> announced = 0;
};

TEST_F(PrinterServiceRaceTest, ConcurrentSendDocumentsStoreTheJobOnceAndTellTheOwnerOnce) {
    for (int trial = 0; trial < trials; ++trial) {
        const std::int32_t job = createJob("alice");
        std::vector<IPPServerRequest> requests;
        for (int i = 0; i < 4; ++i) requests.push_back(sendRequest(job));
        const auto statuses = race(requests);

        // Which request wins is open, so the statuses are counted and not looked up by position.
        // ASSERT stops at the first broken trial, as the running totals below would be wrong from
        // then on.
        ASSERT_EQ(std::count(statuses.begin(), statuses.end(), ok), 1) << "trial " << trial;
        ASSERT_EQ(std::count(statuses.begin(), statuses.end(), notPossible), 3) << "trial " << trial;
        // Completed jobs stay in the spool and the count is not reset, so both totals stand at
        // trial + 1.
        ASSERT_EQ(announced, trial + 1) << "trial " << trial;
        ASSERT_EQ(store.pendingJobs(aliceUID).size(), static_cast<std::size_t>(trial + 1)) << "trial " << trial;
        ASSERT_EQ(jobState(job), rawValue(IPPJobState::completed));
    }
}

TEST_F(PrinterServiceRaceTest, ACancelOrCloseRacingSendDocumentAgreesWithWhatWasStored) {
    for (const IPPOperation rival : {IPPOperation::cancelJob, IPPOperation::closeJob}) {
        for (int trial = 0; trial < trials; ++trial) {
            const std::int32_t job = createJob("alice");
            // The second rival starts with what the first one left in the spool, so this test
            // compares differences and not totals.
            const int before = announced;
            const std::size_t spooledBefore = store.pendingJobs(aliceUID).size();
            // The order fixes the meaning of the answers: statuses[0] is the Send-Document,
            // statuses[1] the rival.
            const auto statuses = race({sendRequest(job), jobRequest(rival, job)});
            // The status of Send-Document decides what everything else must look like. Both
            // outcomes are allowed, but spool, announcement, rival's answer and final state have
            // to tell the same story.
            const bool stored = statuses[0] == ok;
            const std::string label = (rival == IPPOperation::cancelJob ? "cancel, trial " : "close, trial ") +
                                      std::to_string(trial);

            ASSERT_EQ(announced - before, stored ? 1 : 0) << label;
            ASSERT_EQ(store.pendingJobs(aliceUID).size() - spooledBefore, stored ? 1u : 0u) << label;
            if (stored) {
                ASSERT_EQ(jobState(job), rawValue(IPPJobState::completed)) << label;
                // Too late to cancel: the job is the owner's already. Close-Job answers either way.
                ASSERT_EQ(statuses[1], rival == IPPOperation::cancelJob ? notPossible : ok) << label;
            } else {
                // The rival came first, so the document is refused and the job carries the rival's
                // mark: canceled after Cancel-Job, aborted after Close-Job.
                ASSERT_EQ(statuses[0], notPossible) << label;
                ASSERT_EQ(statuses[1], ok) << label;
                ASSERT_EQ(jobState(job), rawValue(rival == IPPOperation::cancelJob ? IPPJobState::canceled
                                                                                    : IPPJobState::aborted))
                    << label;
            }
        }
    }
}

}  // namespace
}  // namespace pavlune
