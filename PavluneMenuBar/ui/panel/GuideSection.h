#pragma once

#include <QPointer>
#include <QWidget>

namespace pavlune {

class ControlPanelSource;

// The way back into the setup guide, and the troubleshooting card.
class GuideSection final : public QWidget {
    Q_OBJECT
public:
    explicit GuideSection(ControlPanelSource& source, QWidget* parent = nullptr);

private:
    QPointer<ControlPanelSource> source_;
};

}  // namespace pavlune
