// pavlune-guide-assets: draws the setup guide's pictures into a folder.
//
//   pavlune-guide-assets OUTDIR     the 14 files
//   pavlune-guide-assets --store-url   the address the QR code holds
//
// The same bytes on every run: fixed sizes and font, and no times or other varying metadata in
// the PNG and JPEG files.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>

#include "GuidePictures.h"
#include "PavluneConstants.h"

using namespace guide_pictures;

namespace {

// Drawing is put off until the loop in main calls draw, after the font check, and one picture is
// made at a time.
struct Picture {
    const char* file;
    std::function<QImage()> draw;
};

// The file name's ending picks the format: ".jpg" gives a JPEG of quality 92, any other name a
// PNG. A failed write is reported here, so the caller just has to stop.
bool save(const QImage& image, const QString& path) {
    QImageWriter writer(path);
    if (path.endsWith(QStringLiteral(".jpg"))) {
        writer.setFormat("jpeg");
        writer.setQuality(92);
        writer.setOptimizedWrite(true);
    } else {
        writer.setFormat("png");
    }
    if (!writer.write(image)) {
        std::cerr << "pavlune-guide-assets: cannot write " << path.toStdString() << ": " << writer.errorString().toStdString() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so this call needs neither the font nor a display.
    if (argc == 2 && std::string(argv[1]) == "--store-url") {
        std::cout << pavlune::PavluneConstants::appStoreURL() << "\n";
        return 0;
    }
    // A leading dash is refused, so that a mistyped option does not become a folder name. Wrong
    // usage exits with 2, later failures with 1.
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: pavlune-guide-assets OUTDIR | --store-url\n";
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt chooses its platform while this object is built, so the variable must be set before it.
    // The 0 above keeps a value the caller has already set.
    QGuiApplication app(argc, argv);
    // The font database needs the application object. Without this check Qt would quietly
    // substitute another font.
    if (!QFontDatabase::hasFamily(fontFamily())) {
        std::cerr << "pavlune-guide-assets: the font " << fontFamily().toStdString()
                  << " is not installed (fonts-noto-cjk); the pictures would differ from machine to machine\n";
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Makes missing parent folders too, and succeeds when the folder already exists.
    if (!QDir().mkpath(out)) {
        std::cerr << "pavlune-guide-assets: cannot make " << out.toStdString() << "\n";
        return 1;
    }
    // Pictures with transparent areas are PNG files, because JPEG has no transparency; the opaque
    // ones are JPEG. A new entry must match the way its canvas is made.
    const std::vector<Picture> pictures = {
        {"AppStoreBadge.ja-JP.png", [] { return storeBadge(Language::japanese); }},
        {"AppStoreBadge.en.png", [] { return storeBadge(Language::english); }},
        {"AppStoreQr.jpg", [] { return storeQr(pavlune::PavluneConstants::appStoreURL()); }},
        {"AppStoreGuideIllustration.jpg", [] { return storeIllustration(); }},
        {"GuideStep1InitialSetup.jpg", [] { return appInitialSetup(); }},
        {"AppleSignInBadge.ja-JP.png", [] { return signInBadge(Language::japanese); }},
        {"AppleSignInBadge.en.png", [] { return signInBadge(Language::english); }},
        {"PcSignInGuideIllustration.jpg", [] { return signInIllustration(); }},
        {"PrintDialog.ja-JP.png", [] { return printDialog(Language::japanese); }},
        {"PrintDialog.en.png", [] { return printDialog(Language::english); }},
        {"PrintStatus.ja-JP.png", [] { return printStatus(Language::japanese); }},
        {"PrintStatus.en.png", [] { return printStatus(Language::english); }},
        {"FeatureDocumentDownloader.ja-JP.jpg", [] { return documentDownloader(Language::japanese); }},
        {"FeatureDocumentDownloader.en.jpg", [] { return documentDownloader(Language::english); }},
    };
    for (const Picture& picture : pictures) {
        const QImage image = picture.draw();
        // storeQr returns a null image when the address cannot be encoded. The first failure ends
        // the run and leaves the files already written.
        if (image.isNull()) {
            std::cerr << "pavlune-guide-assets: " << picture.file << " could not be drawn\n";
            return 1;
        }
        if (!save(image, out + u'/' + QString::fromLatin1(picture.file))) return 1;
    }
    return 0;
}
