#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;

namespace ui {
class Card;
}

// Which account this computer is signed in with; signing in and out, and deleting the account on
// the service after two confirmations.
class AccountSection final : public QWidget {
    Q_OBJECT
public:
    explicit AccountSection(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();

    QPushButton* signOutButton() const { return signOut_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    static QCoro::Task<> confirmSignOut(QPointer<ControlPanelSource> source);
    static QCoro::Task<> confirmDeletion(QPointer<ControlPanelSource> source);

    QPointer<ControlPanelSource> source_;
    QWidget* signedIn_;
    QLabel* account_;
    QWidget* signedOut_;
    ui::Card* signOutCard_;
    ui::Card* deleteCard_;
    QPushButton* signOut_;
    QPushButton* delete_;
};

}  // namespace pavlune
