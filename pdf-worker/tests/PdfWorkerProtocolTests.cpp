#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "Error.h"
#include "PdfWorkerChannel.h"
#include "PdfWorkerProtocol.h"

namespace pavlune {
namespace {

namespace protocol = PdfWorkerProtocol;

// What one end writes the other reads back unchanged, field by field; files travel as
// descriptors of the same files, or as the errno of their open.
TEST(PdfWorkerProtocol, RequestsAndRepliesReadBackWhatWasWritten) {
    using namespace protocol;
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    std::ofstream(folder / "a b.pdf") << "%PDF";
    std::ofstream(folder / "1.json") << "{}";
    const auto sameFile = [](int fd, const std::filesystem::path& path) {
        struct stat a {}, b {};
        return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    };

    const RenderRequest render{folder / "a b.pdf", 7, 270, {1, 2, 300.5, 400}, {0, -2, 2, 0, 10.25, 800}};
    const Outgoing renderOut = toWire(render);
    const auto renderBack = fromJson<RenderRequest>(renderOut.object);
    EXPECT_EQ(renderBack.location, 7);
    EXPECT_EQ(renderBack.rotation, 270);
    EXPECT_EQ(renderBack.target, render.target);
    EXPECT_EQ(renderBack.turned, render.turned);
    const ReceivedFile renderPdf = receivedFile(renderOut.object.at("pdf"), renderOut.descriptors);
    EXPECT_TRUE(sameFile(renderPdf.get(), render.pdf));
    EXPECT_EQ(::fcntl(renderPdf.fd, F_GETFL) & O_ACCMODE, O_RDONLY);

    const ExportRequest exported{R"({"pages":[]})", "42",
                                 {{"content/a.pdf", folder / "a b.pdf"}, {"hw/1.json", folder / "1.json"},
                                  {"hw/2.json", folder / "gone.json"}},
                                 folder / "out.pdf"};
    const Outgoing exportOut = toWire(exported);
    const auto exportBack = fromJson<ExportRequest>(exportOut.object);
    EXPECT_EQ(exportBack.document, exported.document);
    EXPECT_EQ(exportBack.id, "42");
    ASSERT_EQ(exportOut.descriptors.size(), 3u);  // two copies and the destination
    for (const auto& [server, local] : exported.files) {
        SCOPED_TRACE(server);
        const ReceivedFile file = receivedFile(exportOut.object.at("files").at(server), exportOut.descriptors);
        EXPECT_EQ(file.path, local.string());
        if (server == "hw/2.json") {
            EXPECT_EQ(file.fd, -1);
            EXPECT_EQ(file.openErrno, ENOENT);
            try {
                file.get();
                ADD_FAILURE() << "a descriptor";
            } catch (const SystemError& error) {
                EXPECT_EQ(error.errnoValue(), ENOENT);
            }
        } else {
            EXPECT_TRUE(sameFile(file.get(), local));
        }
    }
    const ReceivedFile destination = receivedFile(exportOut.object.at("destination"), exportOut.descriptors);
    EXPECT_TRUE(sameFile(destination.get(), exported.destination));
    EXPECT_EQ(::fcntl(destination.fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    // A reference to a descriptor that did not come is refused.
    EXPECT_ANY_THROW(receivedFile(Json{{"fd", 3}, {"path", "x"}}, exportOut.descriptors));

    for (const Outgoing& out : {toWire(CountRequest{folder / "a b.pdf"}), toWire(TestPageRequest{folder / "a b.pdf"})}) {
        EXPECT_TRUE(sameFile(receivedFile(out.object.at("pdf"), out.descriptors).get(), folder / "a b.pdf"));
    }
    EXPECT_EQ(fromJson<CountReply>(toJson(CountReply{12})).pages, 12);

    for (const auto& skipped : {std::optional<std::string>(), std::optional<std::string>("no clip")}) {
        const PackageReply package{{0, 2}, {1}, skipped, {"210.0x297.0mm", "297.0x210.0mm", "1.0x1.0mm"}, {10, 20, 30}};
        const auto back = fromJson<PackageReply>(toJson(package));
        EXPECT_EQ(back.turned, package.turned);
        EXPECT_EQ(back.cropped, package.cropped);
        EXPECT_EQ(back.cropSkipped, skipped);
        EXPECT_EQ(back.sizes, package.sizes);
        EXPECT_EQ(back.thumbnails, package.thumbnails);
    }
    const auto place = fromJson<RenderReply>(toJson(RenderReply{-3, 4, 306, 396}));
    EXPECT_EQ(std::vector<int>({place.x, place.y, place.width, place.height}), std::vector<int>({-3, 4, 306, 396}));

    // Each request names its own operation.
    EXPECT_EQ(renderOut.object.at("op"), "render");
    EXPECT_EQ(exportOut.object.at("op"), "export");
}

TEST(PdfWorkerProtocol, EveryFailureKindReadsBackAndAnAnswerWithoutErrorIsNone) {
    using protocol::FailureKind;
    for (const FailureKind kind : {FailureKind::unreadable, FailureKind::pageMissing, FailureKind::thumbnail,
                                   FailureKind::system, FailureKind::invalidResponse, FailureKind::pdf,
                                   FailureKind::memory, FailureKind::request, FailureKind::unsupported}) {
        SCOPED_TRACE(std::string(protocol::name(kind)));
        const auto back = protocol::failureOf(protocol::toJson(protocol::Failure{kind, 28, "why"}));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, kind);
        EXPECT_EQ(back->errnoValue, kind == FailureKind::system ? 28 : 0);
        EXPECT_EQ(back->what, "why");
    }
    EXPECT_FALSE(protocol::failureOf(Json{{"pages", 3}}));
    // A kind this end does not know is still a failure.
    EXPECT_EQ(protocol::failureOf(Json{{"error", "novel"}})->kind, FailureKind::unreadable);
}

// The wall-clock deadline follows the worker's progress by the CPU rule: the base (with the
// bytes read) before any pass, each pass the base again plus a little for each page it did, no
// page after its first longer than its own bound; pages past those known, passes going back or past the last
// move nothing.
TEST(PdfWorkerProtocol, TheDeadlineFollowsThePagesDone) {
    protocol::Limits limits;
    limits.cpuBaseSeconds = 10;
    limits.cpuPerMiBSeconds = 0.2;
    limits.cpuPerPageSeconds = 0.1;
    limits.cpuPageSeconds = 5;
    limits.wallFactor = 2;
    limits.wallMarginSeconds = 10;
    protocol::RequestDeadline deadline(limits, std::uint64_t{5} << 20, 100, 0);
    EXPECT_EQ(deadline.atMs(), 32000);  // (10 + 5 × 0.2) × 2 + 10
    struct Step {
        const char* what;
        int pass;
        std::int64_t done;
        std::int64_t nowMs;
        std::int64_t atMs;
    };
    const Step steps[] = {
        {"a pass begins: its base, the file's opening in it", 1, 0, 1000, 33000},
        {"50 pages done, the last late: the page's bound", 1, 50, 9000, 29000},
        {"pages past those known count as known", 1, 500, 40000, 1000 + 52000},
        {"the next pass starts over", 2, 0, 45000, 77000},
        {"a pass going back is no progress", 1, 100, 46000, 77000},
        {"nor a pass past the last", protocol::maxPasses + 1, 0, 50000, 77000},
        {"the last pass", protocol::maxPasses, 10, 60000, 80000},
    };
    for (const Step& step : steps) {
        deadline.progress(step.pass, step.done, step.nowMs);
        EXPECT_EQ(deadline.atMs(), step.atMs) << step.what;
    }
    limits.cpuCapSeconds = 3;
    EXPECT_EQ(protocol::RequestDeadline(limits, 0, 100, 0).atMs(), 16000) << "the cap bounds every allowance";
}

TEST(PdfWorkerProtocol, ProgressFramesAreNoAnswers) {
    EXPECT_EQ(protocol::progressOf(protocol::progressFrame(2, 7)), (std::pair<int, std::int64_t>{2, 7}));
    EXPECT_FALSE(protocol::progressOf(Json{{"pages", 3}}));
    EXPECT_FALSE(protocol::progressOf(protocol::toJson(protocol::Failure{})));
}

TEST(PdfWorkerProtocol, StartArgumentsReadBackAndAnythingElseIsRefused) {
    const protocol::StartArguments written{5, std::uint64_t{2} << 30, 60};
    std::vector<std::string> args = written.arguments();
    std::vector<char*> argv{const_cast<char*>("worker")};
    for (auto& a : args) argv.push_back(a.data());
    const auto read = protocol::StartArguments::parse(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->channel, 5);
    EXPECT_EQ(read->addressSpaceBytes, std::uint64_t{2} << 30);
    EXPECT_EQ(read->cpuCapSeconds, 60u);

    for (const char* bad : {"--channel=2", "--channel=1024", "--channel=x", "--cpu-cap=-1", "--address-space=1k",
                            "--verbose", "file.pdf"}) {
        char* one[] = {const_cast<char*>("worker"), const_cast<char*>(bad)};
        EXPECT_FALSE(protocol::StartArguments::parse(2, one)) << bad;
    }
}

// Descriptors ride with their frame in order, past the kernel's bound on one message, and a
// frame read without asking for them closes them.
TEST(PdfWorkerProtocol, FramesCarryTheirDescriptorsInOrder) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd writer(pair[0]);
    const UniqueFd reader(pair[1]);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        SCOPED_TRACE(count);
        std::vector<UniqueFd> pipes;
        std::vector<int> numbers;
        for (std::size_t i = 0; i < count; ++i) {
            int p[2];
            ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
            ::close(p[0]);
            pipes.emplace_back(p[1]);
            numbers.push_back(p[1]);
        }
        const std::string body(count + 10, 'x');
        protocol::writeFrame(writer.get(), body, numbers);
        std::vector<UniqueFd> received;
        EXPECT_EQ(protocol::readFrame(reader.get(), 1 << 20, std::nullopt, &received), body);
        ASSERT_EQ(received.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            struct stat a {}, b {};
            ASSERT_EQ(::fstat(received[i].get(), &a), 0);
            ASSERT_EQ(::fstat(pipes[i].get(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino) << i;
            EXPECT_EQ(::fcntl(received[i].get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
    }
    // Without a place for them, sent descriptors are dropped with their frame's bytes read whole.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const UniqueFd readEnd(p[0]);
    {
        const UniqueFd writeEnd(p[1]);
        protocol::writeFrame(writer.get(), "abc", {writeEnd.get()});
    }
    EXPECT_EQ(protocol::readFrame(reader.get(), 16), "abc");
    char byte = 0;
    EXPECT_EQ(::read(readEnd.get(), &byte, 1), 0);  // every write end closed
}

}  // namespace
}  // namespace pavlune
