#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PdfWorkerProtocol.h"

namespace pavlune {
namespace {

namespace protocol = PdfWorkerProtocol;

// What one end writes the other reads back unchanged, field by field.
TEST(PdfWorkerProtocol, RequestsAndRepliesReadBackWhatWasWritten) {
    using namespace protocol;
    const RenderRequest render{"/tmp/a b.pdf", 7, 270, {1, 2, 300.5, 400}, {0, -2, 2, 0, 10.25, 800}};
    const auto renderBack = fromJson<RenderRequest>(toJson(render));
    EXPECT_EQ(renderBack.pdf, render.pdf);
    EXPECT_EQ(renderBack.location, 7);
    EXPECT_EQ(renderBack.rotation, 270);
    EXPECT_EQ(renderBack.target, render.target);
    EXPECT_EQ(renderBack.turned, render.turned);

    const ExportRequest exported{R"({"pages":[]})", "42", {{"content/a.pdf", "/c/a.pdf"}, {"hw/1.json", "/c/1.json"}}, "/out.pdf"};
    const auto exportBack = fromJson<ExportRequest>(toJson(exported));
    EXPECT_EQ(exportBack.document, exported.document);
    EXPECT_EQ(exportBack.id, "42");
    EXPECT_EQ(exportBack.files, exported.files);
    EXPECT_EQ(exportBack.destination, exported.destination);

    EXPECT_EQ(fromJson<CountRequest>(toJson(CountRequest{"/x.pdf"})).pdf, "/x.pdf");
    EXPECT_EQ(fromJson<PackageRequest>(toJson(PackageRequest{"/pkg"})).root, "/pkg");
    EXPECT_EQ(fromJson<TestPageRequest>(toJson(TestPageRequest{"/t.pdf"})).pdf, "/t.pdf");
    EXPECT_EQ(fromJson<CountReply>(toJson(CountReply{12})).pages, 12);

    for (const auto& skipped : {std::optional<std::string>(), std::optional<std::string>("no clip")}) {
        const PackageReply package{{0, 2}, {1}, skipped, {"210.0x297.0mm", "297.0x210.0mm", "1.0x1.0mm"}};
        const auto back = fromJson<PackageReply>(toJson(package));
        EXPECT_EQ(back.turned, package.turned);
        EXPECT_EQ(back.cropped, package.cropped);
        EXPECT_EQ(back.cropSkipped, skipped);
        EXPECT_EQ(back.sizes, package.sizes);
    }
    const auto place = fromJson<RenderReply>(toJson(RenderReply{-3, 4, 306, 396}));
    EXPECT_EQ(std::vector<int>({place.x, place.y, place.width, place.height}), std::vector<int>({-3, 4, 306, 396}));

    // Each request names its own operation.
    EXPECT_EQ(toJson(render).at("op"), "render");
    EXPECT_EQ(toJson(exported).at("op"), "export");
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

}  // namespace
}  // namespace pavlune
