#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace pavlune {

class ControlPanelSource;

// Where to get the phone and tablet app, the web site and the service's status page.
class LinksSection final : public QWidget {
    Q_OBJECT
public:
    explicit LinksSection(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    // The store's QR code, none when its picture cannot be read.
    QLabel* qrCode() const { return qr_; }

private:
    QPointer<ControlPanelSource> source_;
    QLabel* appText_;
    QLabel* qr_ = nullptr;
};

}  // namespace pavlune
