// The screenshot tool's viewer and favourites pictures, probed: run by ctest after the shots
// (ui_screens_viewer_probes), skipped when PAVLUNE_PROBE_SCREENS names no folder of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QImage>

namespace {

namespace fs = std::filesystem;

class ViewerShotProbes : public ::testing::Test {
protected:
    void SetUp() override {
        const char* folder = std::getenv("PAVLUNE_PROBE_SCREENS");
        // The null check comes first because a path cannot be built from a null pointer. A skip in
        // SetUp also keeps the test body from running, so a body can rely on `screens` being set.
        if (folder == nullptr || !fs::is_directory(folder)) GTEST_SKIP() << "no screenshots to probe";
        screens = folder;
    }

    QImage picture(const std::string& name) const {
        const QImage image(QString::fromStdString((screens / (name + ".png")).string()));
        // A picture that fails to load is reported here but still returned as a null image. Its
        // pixel count is then 0, so this check is what keeps an expected count of 0 from passing
        // on a missing file.
        EXPECT_FALSE(image.isNull()) << name;
        return image;
    }
    // A file that cannot be opened gives an empty string, which fails each check for a line that
    // should be there.
    std::string texts(const std::string& name) const {
        std::ifstream file(screens / (name + ".txt"), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static long pixels(const QImage& image, QRgb colour) {
        long n = 0;
        // In RGB32 each pixel is one QRgb, which the cast of the scan line needs. Its top byte is
        // 0xFF while the colours passed in have 0 there, so the comparison masks it off.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x) n += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
        }
        return n;
    }

    fs::path screens;
};

// The newline pins the end of the line, so a longer label with the same beginning does not match.
// The start is not pinned, hence callers pass the kind and state too.
bool has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

}  // namespace

TEST_F(ViewerShotProbes, PagesAreBlueAndTwiceAsSharpAtScaleTwo) {
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        const QImage one = picture(std::string("downloader-viewer-") + language);
        EXPECT_EQ(one.size(), QSize(960, 680));
        const long blue = pixels(one, 0x0000FF);
        EXPECT_GT(blue, 100'000);
        EXPECT_EQ(pixels(picture(std::string("downloader-viewer-preparing-") + language), 0x0000FF), 0);
        EXPECT_GT(pixels(picture(std::string("downloader-favourites-") + language), 0xFF0000), 10'000);
        const QImage two = picture(std::string("scale2/downloader-viewer-") + language);
        EXPECT_EQ(two.size(), QSize(1920, 1360));
        // Twice the width and twice the height give four times the blue: 200,000 pixels at scale
        // one would need 780,000 to 820,000 here, which leaves room for edges.
        const double ratio = static_cast<double>(pixels(two, 0x0000FF)) / static_cast<double>(blue);
        EXPECT_NEAR(ratio, 4.0, 0.1);
    }
}

TEST_F(ViewerShotProbes, ButtonsAndTextsPerState) {
    const std::string shown = texts("downloader-viewer-ja");
    EXPECT_TRUE(has(shown, "button\tenabled\t←  一覧に戻る")) << shown;
    EXPECT_TRUE(has(shown, "button\tenabled\t↻  ドキュメントを更新")) << shown;
    EXPECT_TRUE(has(shown, "button\tenabled\t↓  PDFとして保存")) << shown;
    EXPECT_TRUE(has(shown, "text\tenabled\t月次レポート & 議事録")) << shown;

    const std::string refreshing = texts("downloader-viewer-refreshing-ja");
    EXPECT_TRUE(has(refreshing, "button\tdisabled\t↻  更新中…")) << refreshing;
    EXPECT_TRUE(has(refreshing, "button\tdisabled\t↓  PDFとして保存")) << refreshing;

    const std::string preparing = texts("downloader-viewer-preparing-ja");
    EXPECT_TRUE(has(preparing, "button\tdisabled\t↻  ドキュメントを更新")) << preparing;
    EXPECT_TRUE(has(preparing, "button\tdisabled\t↓  PDFとして保存")) << preparing;
    EXPECT_TRUE(has(preparing, "text\tenabled\t表示を準備しています…")) << preparing;

    const std::string error = texts("downloader-viewer-error-en");
    EXPECT_TRUE(has(error, "text\tenabled\tThis document was not found on the server.")) << error;
    EXPECT_TRUE(has(error, "button\tenabled\t←  Back to List")) << error;
    EXPECT_TRUE(has(error, "button\tdisabled\t↻  Refresh Document")) << error;

    // Three "›" between "お気に入り" and the folder names, in order.
    const std::string favourites = texts("downloader-favourites-ja");
    // Searched as one string, so the lines must follow each other directly, with nothing between
    // them. The doubled ampersand is how a Qt button's text spells a literal one; the viewer's
    // title above, a text, has a single one.
    const std::string crumbs = "button\tenabled\tお気に入り\ntext\tenabled\t›\nbutton\tenabled\t仕事\ntext\tenabled\t›\n"
                               "button\tenabled\tR&&D <b>2026</b>\ntext\tenabled\t›\nbutton\tenabled\t会議\n";
    EXPECT_NE(favourites.find(crumbs), std::string::npos) << favourites;

    // Back from the viewer: the browser, its tab switch and no viewer button.
    const std::string back = texts("viewer-back/downloader-viewer-ja");
    EXPECT_TRUE(has(back, "button\tenabled\tドキュメント一覧")) << back;
    // An absence also holds for an empty file; the line expected just before shows that the text
    // was really read.
    EXPECT_FALSE(has(back, "button\tenabled\t↻  ドキュメントを更新")) << back;
}
