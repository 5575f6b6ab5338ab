#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;

namespace pavlune {
class LinkOpener;
}

namespace pavlune::ui {

// What a window shows when one of its links or tools could not be opened: what failed, the address
// to open by hand with a button that copies it, and a button that puts the note away. Hidden while
// the opener has no failure, when it takes no room: the room around it is its contents margins.
class LinkFailureNote : public QFrame {
    Q_OBJECT
public:
    explicit LinkFailureNote(LinkOpener& opener, QWidget* parent = nullptr);

    QLabel* message() const { return message_; }
    QLabel* address() const { return address_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<LinkOpener> opener_;
    QLabel* message_;
    QLabel* address_;
};

}  // namespace pavlune::ui
