#include "PdfWorkerProtocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

double Limits::cpuSeconds(std::int64_t pages) const {
    return std::min(cpuCapSeconds, cpuBaseSeconds + cpuPerPageSeconds * static_cast<double>(std::max<std::int64_t>(pages, 0)));
}

std::int64_t Limits::wallMs(std::int64_t pages) const {
    return static_cast<std::int64_t>(std::ceil((cpuSeconds(pages) * wallFactor + wallMarginSeconds) * 1000));
}

StartArguments Limits::startArguments() const {
    return StartArguments{3, addressSpaceBytes, static_cast<std::uint64_t>(std::ceil(cpuCapSeconds))};
}

Json toJson(const CountRequest& r) {
    Json j = request(CountRequest::op);
    j["pdf"] = r.pdf.string();
    return j;
}

Json toJson(const PackageRequest& r) {
    Json j = request(PackageRequest::op);
    j["root"] = r.root.string();
    return j;
}

Json toJson(const RenderRequest& r) {
    Json j = request(RenderRequest::op);
    j["pdf"] = r.pdf.string();
    j["location"] = r.location;
    j["rotation"] = r.rotation;
    j["target"] = r.target;
    j["turned"] = r.turned;
    return j;
}

Json toJson(const ExportRequest& r) {
    Json files = Json::object();
    for (const auto& [path, file] : r.files) files[path] = file.string();
    Json j = request(ExportRequest::op);
    j["document"] = r.document;
    j["id"] = r.id;
    j["files"] = std::move(files);
    j["destination"] = r.destination.string();
    return j;
}

Json toJson(const TestPageRequest& r) {
    Json j = request(TestPageRequest::op);
    j["pdf"] = r.pdf.string();
    return j;
}

Json toJson(const CountReply& r) { return Json{{"pages", r.pages}}; }

Json toJson(const PackageReply& r) {
    Json j{{"turned", r.turned}, {"cropped", r.cropped}, {"sizes", r.sizes}};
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
CountRequest fromJson(const Json& j) {
    return CountRequest{text(j, "pdf")};
}

template <>
PackageRequest fromJson(const Json& j) {
    return PackageRequest{text(j, "root")};
}

template <>
RenderRequest fromJson(const Json& j) {
    RenderRequest r;
    r.pdf = text(j, "pdf");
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
    for (const auto& [path, file] : j.at("files").items()) r.files[path] = file.get<std::string>();
    r.destination = text(j, "destination");
    return r;
}

template <>
TestPageRequest fromJson(const Json& j) {
    return TestPageRequest{text(j, "pdf")};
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
