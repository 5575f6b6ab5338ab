#pragma once

#include <QUrl>

namespace pavlune {

// A new mail to the support address with the subject in the UI language (UTF-8, percent-encoded)
// and no body.
QUrl supportMailURL();

}  // namespace pavlune
