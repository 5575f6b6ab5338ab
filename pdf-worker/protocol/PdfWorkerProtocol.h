#pragma once

// What the application and its PDF worker say to each other, written down once for both ends.
//
// The worker is started with "--channel=N --address-space=BYTES --cpu-cap=SECONDS" and serves one
// private socketpair: frames of a 4-byte big-endian length and that many bytes
// (PdfWorkerChannel.h). A request is one JSON object {"op": ..., "cpuSeconds": s, fields...}; its
// answer is one JSON object, followed by one raw frame when the object says "image": true.
//   count     {"pdf"}                       -> {"pages": n}
//   package   {"root"} (a package folder)   -> {"turned": [i], "cropped": [i], "cropSkipped"?: why,
//                                               "sizes": ["210.0x297.0mm"]}; thumbnails written
//   render    {"pdf", "location", "rotation", "target": [x, y, w, h], "turned": [m11, m12, m21, m22, dx, dy]}
//                                           -> {"x", "y", "width", "height"} and RGB32 rows, or {}
//                                              when the fitted page is less than a pixel
//   export    {"document": json, "id", "files": {server path: local path}, "destination"} -> {}
//   testPage  {"pdf"}                       -> {} and the finished page's bytes
// A request the worker could not do is answered {"error": kind, "errno"?: n, "what"?: text}.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"

namespace pavlune::PdfWorkerProtocol {

// The largest answer object and the largest raw frame (a rendered page) either end accepts.
inline constexpr std::size_t maxHeaderBytes = std::size_t{16} << 20;
inline constexpr std::size_t maxPayloadBytes = std::size_t{300} << 20;

// The worker's command line.
struct StartArguments {
    int channel = 3;
    std::uint64_t addressSpaceBytes = 0;  // 0: none
    std::uint64_t cpuCapSeconds = 0;      // the most one request may be allowed; 0: no cap

    std::vector<std::string> arguments() const;
    // Nothing when an argument is not one of the three.
    static std::optional<StartArguments> parse(int argc, char** argv);
};

// The application's limits on the worker. The application owns the clock.
struct Limits {
    // Set in the worker before it reads a byte.
    std::uint64_t addressSpaceBytes = std::uint64_t{2} << 30;
    // CPU seconds for one request: a fixed allowance plus one per page of work, capped.
    double cpuBaseSeconds = 10;
    double cpuPerPageSeconds = 0.1;
    double cpuCapSeconds = 60;
    // The wall-clock deadline: this many times the CPU allowance, plus a fixed margin.
    double wallFactor = 2;
    double wallMarginSeconds = 10;

    double cpuSeconds(std::int64_t pages) const;
    std::int64_t wallMs(std::int64_t pages) const;
    StartArguments startArguments() const;
};

inline constexpr std::string_view keyOp = "op";
inline constexpr std::string_view keyCpuSeconds = "cpuSeconds";
inline constexpr std::string_view keyImage = "image";
inline constexpr std::string_view keyError = "error";

struct CountRequest {
    static constexpr std::string_view op = "count";
    std::filesystem::path pdf;
};
struct CountReply {
    std::int64_t pages = 0;
};

struct PackageRequest {
    static constexpr std::string_view op = "package";
    std::filesystem::path root;  // holds content/content.pdf and an empty thumbnail/
};
// The pages each pass changed (or why the content-box pass was skipped) and the size text of each
// page of the normalised copy.
struct PackageReply {
    std::vector<int> turned;
    std::vector<int> cropped;
    std::optional<std::string> cropSkipped;
    std::vector<std::string> sizes;
};

struct RenderRequest {
    static constexpr std::string_view op = "render";
    std::filesystem::path pdf;
    std::int64_t location = 0;        // 0-based page of the PDF
    std::int64_t rotation = 0;        // the server page's rotation, 0, 90, 180 or 270
    std::array<double, 4> target{};   // x, y, width, height: the unrotated page rectangle in points
    std::array<double, 6> turned{};   // unrotated page space to device pixels (m11 m12 m21 m22 dx dy)
};
// The pixels' place on the device; the image frame holds width × height opaque RGB32 pixels.
struct RenderReply {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ExportRequest {
    static constexpr std::string_view op = "export";
    std::string document;  // the server document's JSON
    std::string id;
    std::map<std::string, std::filesystem::path> files;  // local copies by server path
    std::filesystem::path destination;
};

// The test page the application drew, made exact; the answer's image frame is the page.
struct TestPageRequest {
    static constexpr std::string_view op = "testPage";
    std::filesystem::path pdf;
};

enum class FailureKind {
    unreadable,       // not a PDF, or one that cannot be read
    pageMissing,      // render: no such page
    thumbnail,        // package: a thumbnail could not be made
    system,           // a file could not be read or written ("errno")
    invalidResponse,  // export: the document cannot be drawn ("what" is the detail)
    pdf,              // export: the PDF cannot be written
    memory,           // memory ran out: the worker is not trusted further
    request,          // a malformed request
    unsupported,      // no such "op"
};
struct Failure {
    FailureKind kind = FailureKind::unreadable;
    int errnoValue = 0;
    std::string what;
};

Json toJson(const CountRequest& request);
Json toJson(const PackageRequest& request);
Json toJson(const RenderRequest& request);
Json toJson(const ExportRequest& request);
Json toJson(const TestPageRequest& request);
Json toJson(const CountReply& reply);
Json toJson(const PackageReply& reply);
Json toJson(const RenderReply& reply);
Json toJson(const Failure& failure);

// Each throws JsonError or nlohmann::json::exception on a missing or mistyped field.
template <typename T>
T fromJson(const Json& object);
template <> CountRequest fromJson(const Json& object);
template <> PackageRequest fromJson(const Json& object);
template <> RenderRequest fromJson(const Json& object);
template <> ExportRequest fromJson(const Json& object);
template <> TestPageRequest fromJson(const Json& object);
template <> CountReply fromJson(const Json& object);
template <> PackageReply fromJson(const Json& object);
template <> RenderReply fromJson(const Json& object);

// The failure an answer reports, if it reports one.
std::optional<Failure> failureOf(const Json& answer);
std::string_view name(FailureKind kind);

}  // namespace pavlune::PdfWorkerProtocol
