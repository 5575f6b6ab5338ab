#pragma once

// The drawings of the setup guide's pictures. Each is a pure function of its language, so that a
// build draws the same pixels every time.

#include <QImage>
#include <QString>

#include <string>

namespace guide_pictures {

enum class Language { japanese, english };

// The family every text is drawn in; the tool refuses to draw without it.
QString fontFamily();

QImage storeBadge(Language language);
QImage storeQr(const std::string& url);
QImage storeIllustration();
QImage appInitialSetup();
QImage signInBadge(Language language);
QImage signInIllustration();
QImage printDialog(Language language);
QImage printStatus(Language language);
QImage documentDownloader(Language language);

}  // namespace guide_pictures
