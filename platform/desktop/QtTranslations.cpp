#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace pavlune {

QTranslator* installQtTranslations(AppLanguage language) {
    // English is Qt's own language; the rest under the names of Qt's catalogs.
    QString name;
    switch (language) {
    case AppLanguage::english: return nullptr;
    case AppLanguage::traditionalChinese: name = QStringLiteral("zh_TW"); break;
    case AppLanguage::japanese:
    case AppLanguage::german:
    case AppLanguage::french:
    case AppLanguage::malay: name = QString::fromUtf8(language.rawValue().data(), static_cast<qsizetype>(language.rawValue().size()));
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qt_") + name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace pavlune
