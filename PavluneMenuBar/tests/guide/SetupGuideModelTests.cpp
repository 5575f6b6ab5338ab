#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Error.h"
#include "Localization.h"
#include "PavluneConstants.h"
#include "ScopedVariable.h"
#include "guide/GuideAssets.h"
#include "guide/PrintSample.h"
#include "guide/SetupGuideStep.h"
#include "tools/SupportMail.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(SetupGuideStep, RawValuesAndAnalyticsNames) {
    struct Case {
        int raw;
        std::optional<SetupGuideStep> step;
        std::string analyticsStep;
    };
    const Case cases[] = {
        {-1, std::nullopt, ""},
        {0, SetupGuideStep::mobileApp, "mobile_app"},
        {1, SetupGuideStep::mobileGuide, "app_setup"},
        {2, SetupGuideStep::macSignIn, "sign_in"},
        {3, SetupGuideStep::firstPrint, "sample"},
        {4, SetupGuideStep::printResult, "print_check"},
        {5, SetupGuideStep::documentDownload, "download"},
        {6, SetupGuideStep::agreement, "terms"},
        {7, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(setup_guide::stepFromRaw(c.raw), c.step);
        if (c.step) {
            EXPECT_EQ(setup_guide::analyticsStep(*c.step), c.analyticsStep);
            EXPECT_EQ(rawValue(setup_guide::analyticsScreen(*c.step)), "guide_" + c.analyticsStep);
        }
    }
    EXPECT_EQ(setup_guide::stepBefore(SetupGuideStep::mobileApp), std::nullopt);
    EXPECT_EQ(setup_guide::stepAfter(SetupGuideStep::agreement), std::nullopt);
}

TEST(GuideAssets, LocalizedAssetPicksTheLanguageThenTheOther) {
    struct Case {
        const char* name;
        AppLanguage language;
        std::vector<const char*> present;
        const char* expected;
    };
    const Case cases[] = {
        {"fr, both: English", AppLanguage::french, {"PrintDialog.en.png", "PrintDialog.ja-JP.png"}, "PrintDialog.en.png"},
        {"fr, only Japanese: Japanese", AppLanguage::french, {"PrintDialog.ja-JP.png"}, "PrintDialog.ja-JP.png"},
        {"fr, none: English", AppLanguage::french, {}, "PrintDialog.en.png"},
        {"ja, both: Japanese", AppLanguage::japanese, {"PrintDialog.en.png", "PrintDialog.ja-JP.png"}, "PrintDialog.ja-JP.png"},
        {"ja, only English: English", AppLanguage::japanese, {"PrintDialog.en.png"}, "PrintDialog.en.png"},
        {"ja, none: Japanese", AppLanguage::japanese, {}, "PrintDialog.ja-JP.png"},
        {"zh-Hant, both: English", AppLanguage::traditionalChinese, {"PrintDialog.en.png", "PrintDialog.ja-JP.png"}, "PrintDialog.en.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        for (const char* file : c.present) touch(folder / file);
        EXPECT_EQ(localizedAsset("PrintDialog", "png", c.language, folder), c.expected);
    }
    // No folder at all: the first candidate.
    EXPECT_EQ(localizedAsset("PrintStatus", "png", AppLanguage::malay, {}), "PrintStatus.en.png");
}

TEST(GuideAssets, DarkVariantAndShownWidth) {
    EXPECT_EQ(GuideAssets::darkVariant("/a/PrintStatus.en.png"), fs::path("/a/PrintStatus.en.dark.png"));
    EXPECT_EQ(GuideAssets::darkVariant("/a/AppStoreQr.jpg"), fs::path("/a/AppStoreQr.dark.jpg"));
    EXPECT_DOUBLE_EQ(GuideAssets::displayWidth(std::nullopt, 0.9, 800, 1152), 576);
    EXPECT_DOUBLE_EQ(GuideAssets::displayWidth(std::nullopt, 0.9, 400, 1152), 400);
    EXPECT_DOUBLE_EQ(GuideAssets::displayWidth(372.0, std::nullopt, 800, 744), 372);
    EXPECT_DOUBLE_EQ(GuideAssets::displayWidth(std::nullopt, std::nullopt, 800, 90), 90);
}

TEST(SupportMail, SubjectInTheLanguagePercentEncoded) {
    const std::string address = PavluneConstants::supportEmail();
    {
        ScopedVariable language("LANGUAGE", "ja");
        EXPECT_EQ(supportMailURL().toEncoded().toStdString(),
                  "mailto:" + address +
                      "?subject=%E3%83%91%E3%83%B4%E3%83%AB%E3%83%B3%20%E3%82%B5%E3%83%9D%E3%83%BC%E3%83%88%E3%81%B8%E3%81%AE%E3%81%8A%E5%95%8F%E3%81%84%E5%90%88%E3%82%8F%E3%81%9B");
    }
    {
        ScopedVariable language("LANGUAGE", "en");
        EXPECT_EQ(supportMailURL().toEncoded().toStdString(), "mailto:" + address + "?subject=Brelwick%20Support%20Request");
        EXPECT_EQ(supportMailURL().scheme().toStdString(), "mailto");
        EXPECT_EQ(supportMailURL().path().toStdString(), address);
    }
}

TEST(PrintSample, JapaneseBytesAndEnglishForOtherLanguages) {
    const std::string japanese =
        "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE3\x83\x91\xE3\x83\xB4\xE3\x83\xAB\xE3\x83\xB3\xE3\x81\xAE\xE5\x8D\xB0\xE5\x88\xB7"
        "\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n\n"
        "\xE3\x83\xA1\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x81\x8B\xE3\x82\x89\xEF\xBC\xBB\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
        "\xE3\x83\xAB\xEF\xBC\xBD\xE2\x86\x92\xEF\xBC\xBB\xE5\x8D\xB0\xE5\x88\xB7\xEF\xBC\xBD\xE3\x82\x92\xE9\x81\xB8\xE3\x81\xB3"
        "\xE3\x80\x81\n"
        "\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\xBC\xE3\x81\x8C [\xE3\x83\x91\xE3\x83\xB4\xE3\x83\xAB\xE3\x83\xB3 "
        "\xE4\xBB\xAE\xE6\x83\xB3\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\xBC] \xE3\x81\xAB\xE3\x81\xAA\xE3\x81\xA3"
        "\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE3\x82\x92\xE7\xA2\xBA\xE8\xAA\x8D\xE3\x81\x97\xE3\x81\xA6"
        "\xE5\x8D\xB0\xE5\x88\xB7\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82\n\n"
        "iPhone / iPad\xE3\x81\xAB\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x81\x95\xE3\x82\x8C\xE3\x81\x9F\xE3\x82\x89\xE3\x80\x81\xE8\xB5\xA4"
        "\xE3\x83\x9A\xE3\x83\xB3\xE3\x81\xA7\xE8\x87\xAA\xE7\x94\xB1\xE3\x81\xAB\xE6\x89\x8B\xE6\x9B\xB8\xE3\x81\x8D\xE3\x81\x97"
        "\xE3\x81\xA6\xE3\x81\xBF\xE3\x81\xBE\xE3\x81\x97\xE3\x82\x87\xE3\x81\x86\xE3\x80\x82\n";
    const std::string english =
        "This is the Brelwick print sample.\n\n"
        "Choose [File] \xE2\x86\x92 [Print] from the menu,\n"
        "make sure the printer is [Brelwick Virtual Printer] and print.\n\n"
        "When it appears on your iPhone / iPad, write on it freely with the red pen.\n";
    EXPECT_EQ(PrintSample::text(AppLanguage::japanese), japanese);
    for (AppLanguage other : {AppLanguage::english, AppLanguage::german, AppLanguage::french, AppLanguage::malay,
                              AppLanguage::traditionalChinese}) {
        SCOPED_TRACE(std::string(other.rawValue()));
        EXPECT_EQ(PrintSample::text(other), english);
    }

    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Pavlune";
    const fs::path file = PrintSample::write(PrintSample::text(AppLanguage::japanese), folder);
    EXPECT_EQ(file, folder / "Brelwick Print Sample.txt");
    EXPECT_EQ(readAll(file), japanese);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Written again: replaced, and no temporary file left beside it.
    PrintSample::write(english, folder);
    EXPECT_EQ(readAll(file), english);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(PrintSample, FolderOfOursLeftOpenIsClosed) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Pavlune";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    PrintSample::write("x", folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(PrintSample, PlantedFolderOrLinkIsRefusedAndNothingWrittenThroughIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to another folder", [](const fs::path& folder, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, folder); }},
        {"a file", [](const fs::path& folder, const fs::path&) { touch(folder); }},
        {"another user's folder",
         [](const fs::path& folder, const fs::path&) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's folder" && ::geteuid() != 0) continue;  // needs to give a folder away
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path elsewhere = root / "elsewhere";
        fs::create_directory(elsewhere);
        const fs::path folder = root / "Pavlune";
        c.plant(folder, elsewhere);
        EXPECT_THROW(PrintSample::write("sample", folder), SystemError);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (fs::is_directory(folder) && !fs::is_symlink(folder)) {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

TEST(PrintSample, RuntimeFolderFirstThenCache) {
    {
        ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/1234");
        EXPECT_EQ(PrintSample::defaultFolder(), fs::path("/run/user/1234/Pavlune"));
    }
    for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
        ScopedVariable runtime("XDG_RUNTIME_DIR", value);
        ScopedVariable cache("XDG_CACHE_HOME", "/home/someone/.cache");
        EXPECT_EQ(PrintSample::defaultFolder(), fs::path("/home/someone/.cache/Pavlune"));
    }
}
