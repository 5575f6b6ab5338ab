#pragma once

// The control panel over a state in memory: what a user would see, element by element.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "PanelState.h"
#include "RunTask.h"
#include "ScopedVariable.h"

namespace paneltest {

// The visible labels' texts of `root`, in widget order.
inline QStringList visibleTexts(QWidget& root) {
    testing_support::drainEvents();
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// The visible buttons of `root` with this text (an "&" shown as such).
inline std::vector<QAbstractButton*> buttons(QWidget& root, const QString& text) {
    testing_support::drainEvents();
    std::vector<QAbstractButton*> found;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root) && QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text)
            found.push_back(button);
    return found;
}

inline QAbstractButton* button(QWidget& root, const QString& text) {
    const auto found = buttons(root, text);
    return found.size() == 1 ? found.front() : nullptr;
}

// A section shown in a window of its own, in Japanese unless told otherwise.
template <typename Section>
struct SectionFixture {
    explicit SectionFixture(const char* lang = "ja", std::function<void(pavlune::PanelState&)> setUp = {})
        : language("LANGUAGE", lang) {
        if (setUp) setUp(state);
        section = std::make_unique<Section>(state);
        section->resize(572, 900);
        section->show();
        testing_support::drainEvents();
    }
    QStringList texts() { return visibleTexts(*section); }

    ScopedVariable language;
    pavlune::PanelState state;
    std::unique_ptr<Section> section;
};

}  // namespace paneltest
