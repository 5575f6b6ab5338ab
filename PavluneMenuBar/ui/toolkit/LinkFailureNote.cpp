#include "ui/toolkit/LinkFailureNote.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization.h"
#include "text/LocalizedText.h"
#include "panel/LinkOpener.h"
#include "ui/toolkit/TextFit.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune::ui {
namespace {

QString failureText(LinkFailure::Kind kind) {
    switch (kind) {
    case LinkFailure::Kind::mail:
        return qs(L("メールアプリを開けませんでした。次のアドレスにメールをお送りください。"));
    case LinkFailure::Kind::printerSettings:
        return qs(L("プリンターの設定を開けませんでした。デスクトップの設定からプリンターを開くか、次のアドレスをブラウザーで開いてください。"));
    case LinkFailure::Kind::page:
        break;
    }
    return qs(L("ブラウザーを開けませんでした。次のアドレスをブラウザーで開いてください。"));
}

QPushButton* noteButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

LinkFailureNote::LinkFailureNote(LinkOpener& opener, QWidget* parent) : QFrame(parent), opener_(&opener) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    message_ = makeLabel({}, TextStyle::body, this);
    column->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Selectable, and shown literally: an address may come from outside (an update's page).
    address_ = makeLabel({}, TextStyle::body, this);
    address_->setWordWrap(false);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long address is cut at the note's edge rather than widen the window; it is whole in the
    // tooltip and in what the button copies.
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setElidesText(address_);
    row->addWidget(address_, 1);
    QPushButton* copy = noteButton(qs(L("アドレスをコピー")), this);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(address_->text()); });
    row->addWidget(copy);
    QPushButton* close = noteButton(qs(L("閉じる")), this);
    connect(close, &QPushButton::clicked, this, [this] {
        if (opener_) opener_->dismiss();
    });
    row->addWidget(close);
    column->addLayout(row);
    connect(&opener, &LinkOpener::failureChanged, this, &LinkFailureNote::refresh);
    refresh();
}

void LinkFailureNote::refresh() {
    const auto failure = opener_ ? opener_->failure() : std::nullopt;
    setVisible(failure.has_value());
    if (!failure) return;
    message_->setText(failureText(failure->kind));
    address_->setText(failure->address);
    address_->setToolTip(plainToolTip(failure->address));
}

void LinkFailureNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = color(ColorRole::orange, this);
    fill.setAlpha(isDark(palette()) ? 60 : 36);
    painter.fillPath(path, fill);
    painter.setPen(QPen(color(ColorRole::orange, this), 1));
    painter.drawPath(path);
}

}  // namespace pavlune::ui
