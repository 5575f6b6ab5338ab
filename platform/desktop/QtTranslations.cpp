/*
 * Loads Qt's catalog for the interface language and installs it on the application object, giving
 * null when there is nothing to install.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace pavlune {

QTranslator* installQtTranslations(AppLanguage language) {
    // English is Qt's own language.
    if (language == AppLanguage::english) return nullptr;
    const std::string_view locale = language.localeName();
    const QString name = QString::fromUtf8(locale.data(), static_cast<qsizetype>(locale.size()));
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Loading comes first and a failure skips the installation: a locale name "ja" asks for
    // "qt_ja" in Qt's translations folder.
    if (!translator->load(QStringLiteral("qt_") + name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace pavlune
