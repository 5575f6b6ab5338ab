#pragma once

#include <QPointer>

#include "ui/toolkit/Card.h"

class QPushButton;

namespace pavlune {

class ControlPanelSource;

// The home section's way into the document downloader, open while signed in.
class DownloaderCard final : public ui::Card {
    Q_OBJECT
public:
    explicit DownloaderCard(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    QPushButton* openButton() const { return open_; }

private:
    QPointer<ControlPanelSource> source_;
    QPushButton* open_;
};

}  // namespace pavlune
