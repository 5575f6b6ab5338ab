#pragma once

#include <optional>
#include <string>

#include <QPointer>
#include <QUrl>

#include "ui/toolkit/Card.h"

namespace pavlune {

class ControlPanelSource;

// Whether `address` is a plain mail address ("name@host.example"): no spaces, no second "@", no
// "?" or other characters that would change a mailto URL.
bool isPlainMailAddress(const std::string& address);
// "mailto:" and the support address, with no subject and no body; none when the configured
// address is not a plain one.
std::optional<QUrl> supportAddressURL();
std::optional<QUrl> mailURL(const std::string& address);

// The numbered checklist for print jobs that do not arrive, with the way to write to support.
class TroubleshootingCard final : public ui::Card {
    Q_OBJECT
public:
    explicit TroubleshootingCard(ControlPanelSource& source, QWidget* parent = nullptr);

private:
    QPointer<ControlPanelSource> source_;
};

}  // namespace pavlune
