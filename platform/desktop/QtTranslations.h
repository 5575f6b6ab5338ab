#pragma once

#include "AppLanguage.h"

class QTranslator;

namespace pavlune {

// Qt's own texts (file dialogs, a text field's context menu) in the interface language, from the
// catalogs Qt ships. The translator installed, owned by the application object; none when Qt has
// no catalog for that language, which leaves its texts in English. Once per run, after the
// application object exists.
QTranslator* installQtTranslations(AppLanguage language);

}  // namespace pavlune
