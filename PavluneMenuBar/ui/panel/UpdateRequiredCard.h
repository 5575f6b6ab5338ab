#pragma once

#include <QPointer>

#include "ui/toolkit/Card.h"

class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;

// The red card saying that this version may no longer be used, with the way to the download.
class UpdateRequiredCard final : public ui::Card {
    Q_OBJECT
public:
    explicit UpdateRequiredCard(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    QLabel* versionLabel() const { return version_; }
    QPushButton* downloadButton() const { return download_; }

private:
    QPointer<ControlPanelSource> source_;
    QLabel* message_;
    QLabel* version_;
    QPushButton* download_;
};

}  // namespace pavlune
