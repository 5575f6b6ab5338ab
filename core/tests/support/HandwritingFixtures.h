#pragma once

// Fixtures of the handwriting tests: content PDFs written by hand, local files by server path,
// stroke files, and pixel comparisons.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include "library/HandwrittenPages.h"

namespace pavlune::testkit::handwriting {


// One page of a PDF written by hand, with Helvetica as /F1.
struct RawPage {
    std::string mediaBox = "0 0 612 792";
    std::optional<std::string> cropBox;
    std::optional<int> rotate;
    std::string content;
};

inline void writeRawPdf(const std::filesystem::path& path, const std::vector<RawPage>& pages) {
    std::vector<std::string> objects;  // object n at index n - 1
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const RawPage& page = pages[i];
        std::string dictionary = "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox + "]";
        if (page.cropBox) dictionary += " /CropBox [" + *page.cropBox + "]";
        if (page.rotate) dictionary += " /Rotate " + std::to_string(*page.rotate);
        dictionary += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>";
        objects.push_back(dictionary);
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

// Local files by server path, as the library hands them to the writer.
class Files {
public:
    std::filesystem::path folder() const { return dir_.path().toStdString(); }

    std::filesystem::path add(const std::string& serverPath, const std::string& localName) {
        const auto path = folder() / localName;
        map_[serverPath] = path;
        return path;
    }
    void addBytes(const std::string& serverPath, const std::string& localName, const std::string& bytes) {
        std::ofstream(add(serverPath, localName), std::ios::binary) << bytes;
    }
    void addImage(const std::string& serverPath, const std::string& localName, const QImage& image) {
        ASSERT_TRUE(image.save(QString::fromStdString(add(serverPath, localName).string()), "PNG"));
    }
    pavlune::HandwrittenPages::Source source() const {
        return pavlune::HandwrittenPages::Source{[map = map_](const std::string& path) -> std::optional<std::filesystem::path> {
            const auto it = map.find(path);
            if (it == map.end()) return std::nullopt;
            return it->second;
        }};
    }

private:
    QTemporaryDir dir_;
    std::map<std::string, std::filesystem::path> map_;
};

inline std::string strokes(const std::string& system, const std::vector<std::string>& strokeObjects) {
    std::string list;
    for (const auto& s : strokeObjects) list += (list.empty() ? "" : ",") + s;
    return R"({"coordinateSystem":")" + system + R"(","strokes":[)" + list + "]}";
}

// A stroke file at the edges of what a double holds: a canvas near zero, points near the largest
// value, and a pen wide enough to cover any page.
constexpr const char* extremeStrokes =
    R"({"sourceCanvasWidth":1e-307,"sourceCanvasHeight":1e-300,"strokes":[)"
    R"({"argb":-16777216,"radius":0,"points":[{"x":0,"y":1e308},{"x":-1e308,"y":0},{"x":5,"y":5}]},)"
    R"({"argb":-16777216,"radius":1e308,"points":[{"x":1e308,"y":1e308}]}]})";

constexpr QRgb white = 0xFFFFFFFF;

inline int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}
inline bool near(QRgb a, QRgb b, int tolerance = 40) { return channelDistance(a, b) <= tolerance; }

inline QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y); }

// Holds every thread of the global pool for its lifetime, so work sent there waits until the
// test has done what it must do meanwhile.
class PoolBlock {
public:
    PoolBlock() {
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            // The state outlives this object: a blocked thread may wake after it is gone.
            pool->start([state = state_] {
                std::unique_lock lock(state->mutex);
                state->open.wait(lock, [&] { return state->released; });
            });
        }
    }
    ~PoolBlock() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->open.notify_all();
    }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable open;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pavlune::testkit::handwriting
