// The strict JSON helper against a plain nlohmann parse of the same bytes: an array of 80,000
// small objects and a 5.6 MB stroke file. Wall time, best of 5 each. Goal: at most twice the
// plain parse. Meant for a build without sanitizers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "HandwritingBench.h"
#include "Json.h"

using namespace pavlune;

namespace {

double bestSeconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::string objects(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += i ? "," : "";
        text += R"({"documentID":"doc-)" + std::to_string(i) + R"(","documentVersion":)" + std::to_string(i % 17) +
                R"(,"title":"A title [with {brackets}] and \"quotes\"","favorite":false})";
    }
    return text + "]";
}

std::string strokeFile() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "pavlune-json-bench-strokes.json";
    bench::writeStrokeFile(path, 5600, 42);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(path);
    return bytes.str();
}

bool compare(const char* name, const std::string& text) {
    std::size_t sizes[2] = {};
    const double plain = bestSeconds([&] { sizes[0] = Json::parse(text).size(); });
    const double strict = bestSeconds([&] { sizes[1] = json::parse(text).size(); });
    if (sizes[0] != sizes[1]) {
        std::fprintf(stderr, "%s: the two parses disagree\n", name);
        return false;
    }
    const double ratio = strict / plain;
    std::printf("%-28s %8.2f MB  plain %8.2f ms  helper %8.2f ms  ratio %.2f (goal <= 2)\n", name,
                static_cast<double>(text.size()) / 1e6, plain * 1e3, strict * 1e3, ratio);
    return ratio <= 2.0;
}

}  // namespace

int main() {
    bool ok = compare("80,000 objects", objects(80000));
    ok = compare("stroke file", strokeFile()) && ok;
    return ok ? 0 : 1;
}
