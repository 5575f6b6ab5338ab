#pragma once

#include <QObject>

namespace pavlune {

// The answer to "share usage and crash information?" while a window asks it; whoever shows the
// question owns one. A new choice shares until the user unchecks it. Nothing is stored here.
class AnalyticsChoice final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool share READ share WRITE setShare NOTIFY shareChanged)
public:
    explicit AnalyticsChoice(QObject* parent = nullptr) : QObject(parent) {}

    bool share() const { return share_; }
    void setShare(bool share);

signals:
    void shareChanged(bool share);

private:
    bool share_ = true;
};

}  // namespace pavlune
