#include "ui/tray/StatusMenuWidget.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace pavlune {

QString statusMenuActionText(const std::string& title) {
    QString text = QString::fromStdString(title);
    text.replace(u'\t', u' ');
    text.replace(QStringLiteral("&"), QStringLiteral("&&"));
    return text;
}

void fillStatusMenu(QMenu& menu, const std::vector<StatusMenuItem>& items, std::function<void(StatusMenuAction)> perform) {
    menu.clear();
    for (const StatusMenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(statusMenuActionText(item.title));
        action->setEnabled(item.enabled);
        if (!item.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut), QKeySequence::PortableText));
        if (item.action == StatusMenuAction::none) continue;
        // Queued: the action may rebuild this menu, which deletes the action that is emitting.
        QObject::connect(action, &QAction::triggered, &menu, [perform, chosen = item.action] { perform(chosen); },
                         Qt::QueuedConnection);
    }
}

}  // namespace pavlune
