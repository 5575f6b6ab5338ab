#include "PdfWorkerProtocol.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "Error.h"

namespace pavlune::PdfWorkerProtocol {

namespace {

constexpr std::string_view argChannel = "--channel=";
constexpr std::string_view argAddressSpace = "--address-space=";
constexpr std::string_view argCpuCap = "--cpu-cap=";

bool number(std::string_view text, std::uint64_t& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

Json request(std::string_view op) { return Json{{keyOp, op}}; }

std::string text(const Json& object, const char* key) { return object.at(key).get<std::string>(); }

std::vector<int> indices(const Json& list) {
    std::vector<int> result;
    for (const Json& i : list) result.push_back(json::toInteger<int>(i, "page index"));
    return result;
}

template <std::size_t N>
std::array<double, N> numbers(const Json& list) {
    std::array<double, N> result{};
    for (std::size_t i = 0; i < N; ++i) result[i] = list.at(i).get<double>();
    return result;
}

constexpr std::array<std::pair<FailureKind, std::string_view>, 9> failureNames = {{
    {FailureKind::unreadable, "unreadable"},
    {FailureKind::pageMissing, "pageMissing"},
    {FailureKind::thumbnail, "thumbnail"},
    {FailureKind::system, "system"},
    {FailureKind::invalidResponse, "invalidResponse"},
    {FailureKind::pdf, "pdf"},
    {FailureKind::memory, "memory"},
    {FailureKind::request, "request"},
    {FailureKind::unsupported, "unsupported"},
}};

}  // namespace

std::vector<std::string> StartArguments::arguments() const {
    return {std::string(argChannel) + std::to_string(channel),
            std::string(argAddressSpace) + std::to_string(addressSpaceBytes),
            std::string(argCpuCap) + std::to_string(cpuCapSeconds)};
}

std::optional<StartArguments> StartArguments::parse(int argc, char** argv) {
    StartArguments parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t value = 0;
        if (arg.starts_with(argChannel) && number(arg.substr(argChannel.size()), value) && value >= 3 && value < 1024) {
            parsed.channel = static_cast<int>(value);
        } else if (arg.starts_with(argAddressSpace) && number(arg.substr(argAddressSpace.size()), value)) {
            parsed.addressSpaceBytes = value;
        } else if (arg.starts_with(argCpuCap) && number(arg.substr(argCpuCap.size()), value)) {
            parsed.cpuCapSeconds = value;
        } else {
            return std::nullopt;
        }
    }
    return parsed;
}

double Limits::cpuSeconds(std::uint64_t bytes) const {
    const double work = cpuBaseSeconds + cpuPerMiBSeconds * static_cast<double>(bytes) / (1 << 20);
    return cpuCapSeconds > 0 ? std::min(cpuCapSeconds, work) : work;
}

RequestDeadline::RequestDeadline(const Limits& limits, std::uint64_t bytes, std::int64_t pages, std::int64_t nowMs)
    : limits_(limits), baseSeconds_(limits.cpuSeconds(bytes)), pages_(std::max<std::int64_t>(pages, 0)),
      passStartMs_(nowMs), atMs_(nowMs + wallMs(baseSeconds_)) {}

std::int64_t RequestDeadline::wallMs(double cpuSeconds) const {
    if (limits_.cpuCapSeconds > 0) cpuSeconds = std::min(cpuSeconds, limits_.cpuCapSeconds);
    return static_cast<std::int64_t>(std::ceil((cpuSeconds * limits_.wallFactor + limits_.wallMarginSeconds) * 1000));
}

void RequestDeadline::progress(int pass, std::int64_t done, std::int64_t nowMs) {
    // Passes only go forward, and no further than a request goes.
    if (pass < pass_ || pass < 1 || pass > maxPasses) return;
    if (pass > pass_) {
        pass_ = pass;
        passStartMs_ = nowMs;
    }
    const double pages = static_cast<double>(std::clamp<std::int64_t>(done, 0, pages_));
    std::int64_t at = passStartMs_ + wallMs(baseSeconds_ + limits_.cpuPerPageSeconds * pages);
    if (done > 0 && limits_.cpuPageSeconds > 0) at = std::min(at, nowMs + wallMs(limits_.cpuPageSeconds));
    atMs_ = at;
}

StartArguments Limits::startArguments() const {
    return StartArguments{3, addressSpaceBytes, static_cast<std::uint64_t>(std::ceil(cpuCapSeconds))};
}

Json Outgoing::file(const std::filesystem::path& path, int flags, unsigned mode) {
    const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
    return file(fd, errno, path);
}

Json Outgoing::file(const UniqueFd& fd, int openErrno, const std::filesystem::path& path) {
    if (!fd) return Json{{"errno", openErrno}, {"path", path.string()}};
    UniqueFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) throw SystemError(errno, "dup " + path.string());
    descriptors.push_back(std::move(copy));
    return Json{{"fd", descriptors.size() - 1}, {"path", path.string()}};
}

std::vector<int> Outgoing::descriptorNumbers() const {
    std::vector<int> numbers;
    for (const UniqueFd& fd : descriptors) numbers.push_back(fd.get());
    return numbers;
}

int ReceivedFile::get() const {
    if (fd < 0) throw SystemError(openErrno != 0 ? openErrno : EBADF, "open " + path);
    return fd;
}

ReceivedFile receivedFile(const Json& reference, const std::vector<UniqueFd>& descriptors) {
    ReceivedFile file;
    file.path = text(reference, "path");
    if (const auto index = reference.find("fd"); index != reference.end()) {
        file.fd = descriptors.at(json::toInteger<std::size_t>(*index, "fd")).get();
    } else {
        file.openErrno = json::toInteger<int>(reference.at("errno"), "errno");
    }
    return file;
}

Outgoing toWire(const CountRequest& r) {
    Outgoing out{request(CountRequest::op), {}};
    out.object["pdf"] = out.file(r.pdf, O_RDONLY);
    return out;
}

Outgoing toWire(const RenderRequest& r) {
    Outgoing out{request(RenderRequest::op), {}};
    out.object["pdf"] = out.file(r.pdf, O_RDONLY);
    out.object["location"] = r.location;
    out.object["rotation"] = r.rotation;
    out.object["target"] = r.target;
    out.object["turned"] = r.turned;
    return out;
}

Outgoing toWire(const ExportRequest& r) {
    Outgoing out{request(ExportRequest::op), {}};
    Json files = Json::object();
    for (const auto& [path, file] : r.files) files[path] = out.file(file, O_RDONLY);
    out.object["document"] = r.document;
    out.object["id"] = r.id;
    out.object["files"] = std::move(files);
    out.object["destination"] = out.file(r.destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    return out;
}

Outgoing toWire(const TestPageRequest& r) {
    Outgoing out{request(TestPageRequest::op), {}};
    out.object["pdf"] = out.file(r.pdf, O_RDONLY | O_NOFOLLOW);
    return out;
}

Json toJson(const CountReply& r) { return Json{{"pages", r.pages}}; }

Json toJson(const PackageReply& r) {
    Json j{{"turned", r.turned}, {"cropped", r.cropped}, {"sizes", r.sizes}, {"thumbnails", r.thumbnails}};
    if (r.cropSkipped) j["cropSkipped"] = *r.cropSkipped;
    return j;
}

Json toJson(const RenderReply& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

Json toJson(const Failure& f) {
    Json j{{keyError, name(f.kind)}};
    if (f.kind == FailureKind::system) j["errno"] = f.errnoValue;
    if (!f.what.empty()) j["what"] = f.what;
    return j;
}

template <>
RenderRequest fromJson(const Json& j) {
    RenderRequest r;
    r.location = json::toInteger<std::int64_t>(j.at("location"), "location");
    r.rotation = json::toInteger<std::int64_t>(j.at("rotation"), "rotation");
    r.target = numbers<4>(j.at("target"));
    r.turned = numbers<6>(j.at("turned"));
    return r;
}

template <>
ExportRequest fromJson(const Json& j) {
    ExportRequest r;
    r.document = text(j, "document");
    r.id = text(j, "id");
    return r;
}

template <>
CountReply fromJson(const Json& j) {
    return CountReply{json::toInteger<std::int64_t>(j.at("pages"), "pages")};
}

template <>
PackageReply fromJson(const Json& j) {
    PackageReply r;
    r.turned = indices(j.at("turned"));
    r.cropped = indices(j.at("cropped"));
    if (const auto skipped = j.find("cropSkipped"); skipped != j.end()) r.cropSkipped = skipped->get<std::string>();
    for (const Json& size : j.at("sizes")) r.sizes.push_back(size.get<std::string>());
    if (const auto thumbnails = j.find("thumbnails"); thumbnails != j.end()) {
        for (const Json& n : *thumbnails) r.thumbnails.push_back(json::toInteger<std::size_t>(n, "thumbnail"));
    }
    return r;
}

template <>
RenderReply fromJson(const Json& j) {
    return RenderReply{json::toInteger<int>(j.at("x"), "x"), json::toInteger<int>(j.at("y"), "y"),
                       json::toInteger<int>(j.at("width"), "width"), json::toInteger<int>(j.at("height"), "height")};
}

std::string_view name(FailureKind kind) {
    for (const auto& [k, n] : failureNames) {
        if (k == kind) return n;
    }
    return "unreadable";
}

Json progressFrame(int pass, std::int64_t done) { return Json{{keyPass, pass}, {keyPagesDone, done}}; }

std::optional<std::pair<int, std::int64_t>> progressOf(const Json& frame) {
    const auto pass = frame.find(keyPass);
    if (pass == frame.end()) return std::nullopt;
    return std::pair{json::toInteger<int>(*pass, "pass"), json::toInteger<std::int64_t>(frame.at(keyPagesDone), "pagesDone")};
}

std::optional<Failure> failureOf(const Json& answer) {
    const auto error = answer.find(keyError);
    if (error == answer.end()) return std::nullopt;
    Failure failure;
    const std::string kind = error->is_string() ? error->get<std::string>() : std::string();
    for (const auto& [k, n] : failureNames) {
        if (n == kind) failure.kind = k;
    }
    if (failure.kind == FailureKind::system) {
        failure.errnoValue = json::toInteger<int>(answer.at("errno"), "errno");
    }
    failure.what = answer.value("what", std::string());
    return failure;
}

}  // namespace pavlune::PdfWorkerProtocol
