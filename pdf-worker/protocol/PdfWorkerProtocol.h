#pragma once

// What the application and its PDF worker say to each other, written down once for both ends.
//
// The worker is started with "--channel=N --address-space=BYTES --cpu-cap=SECONDS" and serves one
// private socketpair: frames of a 4-byte big-endian length and that many bytes
// (PdfWorkerChannel.h). A request is one JSON object {"op": ..., "cpuSeconds": s, "cpuPerPage": s,
// "cpuPageMost": s, fields...} (its CPU allowance, Limits); while it runs the worker may send
// {"pass": k, "pagesDone": n} frames, its progress; then its answer is one JSON object, followed
// by one raw frame when the object says "image": true.
// The worker has no access to paths: a file a request reads or writes is opened by the
// application and sent as a descriptor with the request's frame (FILE below).
//   count     {"pdf": FILE}                 -> {"pages": n}
//   package   {"content": FILE, "normalized": FILE, "thumbnails": FILE (both new, empty)}
//                                           -> {"turned": [i], "cropped": [i], "cropSkipped"?: why,
//                                               "sizes": ["210.0x297.0mm"], "thumbnails": [bytes]};
//                                              the pages' PNG thumbnails written one after another,
//                                              the normalised copy when a page changed
//   render    {"pdf": FILE, "location", "rotation", "target": [x, y, w, h], "turned": [m11, m12, m21, m22, dx, dy]}
//                                           -> {"x", "y", "width", "height"} and RGB32 rows, or {}
//                                              when the fitted page is less than a pixel
//   export    {"document": json, "id", "files": {server path: FILE}, "destination": FILE} -> {}
//   testPage  {"pdf": FILE}                 -> {} and the finished page's bytes
// FILE is {"fd": i, "path": text}, the frame's i-th descriptor and the path the application
// opened (a name only), or {"errno": n, "path": text} when it could not open it. A request the worker could not do is answered
// {"error": kind, "errno"?: n, "what"?: text}. Any answer may carry "log": [[file name, entry]],
// entries for the application's log, and the first one "unconfined": what of the worker's
// confinement the kernel lacks, and why.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Json.h"
#include "UniqueFd.h"

namespace pavlune::PdfWorkerProtocol {

// The largest answer object and the largest raw frame (a rendered page) either end accepts.
inline constexpr std::size_t maxHeaderBytes = std::size_t{16} << 20;
inline constexpr std::size_t maxPayloadBytes = std::size_t{300} << 20;

// The worker's exit status when memory ran out where no request could answer it: a std::bad_alloc
// that left a thread or met code that cannot pass it on (a library built without exceptions).
inline constexpr int outOfMemoryExit = 7;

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
    // The CPU time of one request follows the work it has done, not the pages it was said to have
    // (the worker keeps it, WorkerLimits.h): before its first pass over the pages a base allowance,
    // a fixed part plus some for each MiB of the PDFs it reads (images cost in proportion to their
    // bytes); each pass over the pages the base again plus cpuPerPageSeconds for each page it
    // finished, and no page after its first more than cpuPageSeconds. No cap by default: a long
    // honest document needs time in proportion, and one whose pages are costly ends within
    // seconds of showing it.
    // Measured (bench/page-cost.sh, -O2, CPU ms a page, mean / costliest): the thumbnails of
    // pdfTeX 26-28 / 64 (R-exts, 236 pages) and 26 / 1630 (refman, 2,415 pages, the first page
    // holding the renderer's opening), cairo 27 / 51, poppler 28 / 104, qpdf 23 / 42, Qt text and
    // vectors 29-42 / 53, the tests' fixtures 7-10 / 26, a 300 dpi scan of noise 358 / 458 (26 MB
    // a page: its bytes pay for it); the orientation and content-box passes 0.2-1 / 100 each.
    // Against them: a page drawing a form 65,536 times, 1,260 ms alone, 250-470 ms a page where
    // 20,000 pages share it. Pages that cost more than the average end a pass once their excess
    // has used up its base, so the nearer their cost to the average, the more of them run: the
    // average sits between the two, 0.1 s, two and a half times the costliest producer's mean and
    // four times the others', and 20,000 such pages sharing their content stream end after 12-18 s
    // of CPU. A page may take 10 s, six times the costliest page seen. 20,000 honest pages
    // (bench/long-document-package.sh) build in 218 s, 11 ms a page.
    double cpuBaseSeconds = 10;
    double cpuPerMiBSeconds = 0.2;
    double cpuPerPageSeconds = 0.1;
    double cpuPageSeconds = 10;
    double cpuCapSeconds = 0;  // 0: none
    // The wall-clock deadline: the same rule in wall time, each allowance this many times, plus a
    // fixed margin (RequestDeadline).
    double wallFactor = 2;
    double wallMarginSeconds = 10;

    // The allowance before the first pass over the pages of a request reading `bytes`.
    double cpuSeconds(std::uint64_t bytes = 0) const;
    StartArguments startArguments() const;
};

// The most passes one request makes: the package's page orientation and content box, each with
// the writing of the copy it changed, and its thumbnails; an export's pages.
inline constexpr int maxPasses = 5;

// The wall-clock deadline of one request: the CPU rule of Limits in wall time, moved by the
// progress the worker reports. A worker's reports count for at most maxPasses passes of at most
// `pages` pages, the pages the application knows of.
class RequestDeadline {
public:
    RequestDeadline(const Limits& limits, std::uint64_t bytes, std::int64_t pages, std::int64_t nowMs);
    // A progress frame: `done` pages of pass `pass` (from 1), heard at `nowMs`.
    void progress(int pass, std::int64_t done, std::int64_t nowMs);
    // Monotonic milliseconds.
    std::int64_t atMs() const { return atMs_; }

private:
    std::int64_t wallMs(double cpuSeconds) const;

    Limits limits_;
    double baseSeconds_;
    std::int64_t pages_;
    int pass_ = 0;
    std::int64_t passStartMs_ = 0;
    std::int64_t atMs_ = 0;
};

inline constexpr std::string_view keyOp = "op";
inline constexpr std::string_view keyCpuSeconds = "cpuSeconds";
inline constexpr std::string_view keyCpuPerPage = "cpuPerPage";
inline constexpr std::string_view keyCpuPageMost = "cpuPageMost";
inline constexpr std::string_view keyPass = "pass";
inline constexpr std::string_view keyPagesDone = "pagesDone";
inline constexpr std::string_view keyImage = "image";
inline constexpr std::string_view keyError = "error";
inline constexpr std::string_view keyLog = "log";
inline constexpr std::string_view keyUnconfined = "unconfined";

// A request as it travels: its object and the descriptors of the files it names, in order.
struct Outgoing {
    Json object;
    std::vector<UniqueFd> descriptors;

    // Opens `path` with `flags` (close-on-exec added) and gives its FILE reference.
    Json file(const std::filesystem::path& path, int flags, unsigned mode = 0);
    // The FILE reference of a copy of `fd`, or of `openErrno` when `fd` is invalid.
    Json file(const UniqueFd& fd, int openErrno, const std::filesystem::path& path);
    std::vector<int> descriptorNumbers() const;
};

// A FILE of a request as the worker received it; the descriptor stays owned by the request.
struct ReceivedFile {
    int fd = -1;
    int openErrno = 0;
    std::string path;  // as the application named it; never opened here

    // The descriptor; throws SystemError as opening it would have when there is none.
    int get() const;
};
// Throws JsonError or nlohmann::json::exception on a malformed reference, std::out_of_range on a
// descriptor that did not come.
ReceivedFile receivedFile(const Json& reference, const std::vector<UniqueFd>& descriptors);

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
    // The length of each page's thumbnail, one after another in the thumbnails' file.
    std::vector<std::size_t> thumbnails;

    // A page pass changed the copy, so the normalised copy was written.
    bool rewritten() const { return !turned.empty() || !cropped.empty(); }
};
// The thumbnails' longer displayed side in pixels.
inline constexpr double thumbnailLongEdgePixels = 400;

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
// A render's answer as the application receives it.
struct RenderedContent {
    RenderReply place;
    std::string pixels;  // place.height rows of place.width opaque RGB32 pixels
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

// Each request with its files opened as the worker needs them: read-only, and the export's
// destination created or truncated (mode 0666 less the umask). A file that cannot be opened
// travels as its errno. The package request is put together by the package's folder.
Outgoing toWire(const CountRequest& request);
Outgoing toWire(const RenderRequest& request);
Outgoing toWire(const ExportRequest& request);
Outgoing toWire(const TestPageRequest& request);
Json toJson(const CountReply& reply);
Json toJson(const PackageReply& reply);
Json toJson(const RenderReply& reply);
Json toJson(const Failure& failure);

// Each throws JsonError or nlohmann::json::exception on a missing or mistyped field. The files of
// a request are not read here (receivedFile): its paths stay empty.
template <typename T>
T fromJson(const Json& object);
template <> RenderRequest fromJson(const Json& object);
template <> ExportRequest fromJson(const Json& object);
template <> CountReply fromJson(const Json& object);
template <> PackageReply fromJson(const Json& object);
template <> RenderReply fromJson(const Json& object);

// A frame the worker sends while a request runs, before its answer: it has done `done` pages of
// its pass `pass` (from 1). progressOf gives them back, or nothing for a frame that is an answer.
Json progressFrame(int pass, std::int64_t done);
std::optional<std::pair<int, std::int64_t>> progressOf(const Json& frame);

// The failure an answer reports, if it reports one.
std::optional<Failure> failureOf(const Json& answer);
std::string_view name(FailureKind kind);

}  // namespace pavlune::PdfWorkerProtocol
