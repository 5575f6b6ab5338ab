// pavlune-ui-shot: draws named views over a fixed state, offscreen, for looking at them and for
// probing their pixels. No daemon, service or network is reached.
//
//   pavlune-ui-shot --list
//   pavlune-ui-shot --out DIR [--lang L]... [--theme dark] [--font desktop] [--size minimum] [--check-fit]
//                   [--fixture F] [--texts] [--click TEXT]... [VIEW]...
//
// Writes DIR/VIEW-LANG.png (VIEW-LANG-dark.png in the dark theme); by default every view, in ja
// and en. --texts adds a .txt beside each picture: one visible element a line, in widget order,
// "kind<TAB>flags<TAB>text". --click presses the visible, enabled control with that text, or
// exits 3. A language whose glyphs no installed font has is refused before anything is written.
//
// The text is drawn in the CJK font the screenshots were made for unless --font desktop asks for
// the desktop's default (DejaVu Sans, Japanese from whatever font the system falls back to, as a
// stock desktop has it). --size minimum draws the views that have a window size at their window's
// minimum size instead (the others are left out). --check-fit lists every text cut by its box
// (ui/toolkit/TextFit.h) on standard error and exits 5 once every picture is written.
//
// The fixture is one JSON object; every key is optional. "timeZone" (IANA, default "Asia/Tokyo")
// becomes the process's zone; "opensFail" (default false) makes every link and file the views
// open fail; each view file names the keys its views read.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QTimeZone>
#include <QToolButton>

#include "Json.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "ui/shot/ShotView.h"
#include "ui/toolkit/TextFit.h"

using namespace pavlune;
using namespace pavlune::shot;

namespace {

struct Options {
    QString out;
    std::vector<std::string> languages;
    bool dark = false;
    bool texts = false;
    bool desktopFont = false;
    bool minimumSize = false;
    bool checkFit = false;
    std::string fixture;
    std::vector<QString> clicks;
    std::vector<std::string> views;
};

Json readFixture(const std::string& path) {
    if (path.empty()) return Json::object();
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str(), json::TopLevel::object);
}

void drain() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs events until the view's state is settled, for at most 10 s.
bool settle(const ShotContext& context) {
    if (!context.settled) return true;
    QElapsedTimer clock;
    clock.start();
    while (!context.settled()) {
        if (clock.hasExpired(10'000)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    drain();
    return true;
}

// The height the content needs at that width: wrapped text needs more than the plain size hint.
void fitHeight(QWidget& widget, int width) {
    for (int pass = 0; pass < 3; ++pass) {
        int height = widget.sizeHint().height();
        if (widget.hasHeightForWidth()) height = std::max(height, widget.heightForWidth(width));
        widget.resize(width, height);
        drain();
    }
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    // The bevel roles as a dark desktop theme sets them: left at their light defaults, the style
    // etches disabled text with a white copy, which no dark desktop shows.
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x15, 0x15, 0x15));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x77, 0x77, 0x77));
    return p;
}

QString escaped(QString text) { return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")); }

// One visible element a line, in widget order.
QString textsOf(QWidget& root) {
    QString out;
    const auto line = [&out](const char* kind, QWidget* w, bool checked, bool isDefault, const QString& text) {
        QStringList flags{w->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")};
        if (checked) flags << QStringLiteral("checked");
        if (isDefault) flags << QStringLiteral("default");
        out += QString::fromLatin1(kind) + u'\t' + flags.join(u',') + u'\t' + escaped(text) + u'\n';
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root)) continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            line(label->openExternalLinks() ? "link" : "text", w, false, false, label->text());
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            line("checkbox", w, box->isChecked(), false, box->text());
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            line("button", w, false, push->isDefault(), push->text());
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            line("button", w, false, false, tool->text().isEmpty() ? (tool->arrowType() == Qt::UpArrow ? QStringLiteral("▲") : QStringLiteral("▼")) : tool->text());
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            line("text", w, false, false, field->text());
        } else if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (QAction* action : menu->actions()) {
                if (!action->isVisible()) continue;
                if (action->isSeparator()) out += QStringLiteral("separator\t\t\n");
                else out += QStringLiteral("item\t%1\t%2\n").arg(action->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"), escaped(action->text()));
            }
        }
    }
    return out;
}

// The alerts the view showed and the places it opened, after its elements.
QString recordedOf(const ShotContext& context) {
    QString out;
    for (const AlertRequest& alert : context.alerts->requests()) {
        QString text = alert.message;
        if (!alert.informativeText.isEmpty()) text += u'\n' + alert.informativeText;
        out += QStringLiteral("alert\t\t") + escaped(text) + u'\n';
    }
    for (const QUrl& url : context.workspace->opened) out += QStringLiteral("opened\t\t") + escaped(url.toString()) + u'\n';
    for (const QString& path : context.workspace->revealed) out += QStringLiteral("opened\t\t") + escaped(path) + u'\n';
    return out;
}

// A window drawn at its minimum size: drawn at exactly that size, and its content asks for no more.
QStringList minimumSizeProblems(const QWidget& window, QSize minimum) {
    const auto text = [](QSize size) { return QStringLiteral("%1×%2").arg(size.width()).arg(size.height()); };
    QStringList problems;
    if (window.size() != minimum)
        problems << QStringLiteral("drawn at %1, not at its minimum %2").arg(text(window.size()), text(minimum));
    if (const QLayout* layout = window.layout()) {
        const QSize needed = layout->totalMinimumSize();
        if (needed.width() > minimum.width() || needed.height() > minimum.height())
            problems << QStringLiteral("its content needs %1, more than its minimum %2").arg(text(needed), text(minimum));
    }
    return problems;
}

bool click(QWidget& root, const QString& text) {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&root) && button->isEnabled() && button->text() == text) {
            button->click();
            drain();
            return true;
        }
    }
    return false;
}

bool hasGlyphsFor(const std::string& language) {
    if (language == "ja") return !QFontDatabase::families(QFontDatabase::Japanese).isEmpty();
    if (language == "zh-Hant") return !QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty();
    return true;
}

int usage() {
    std::cerr << "usage: pavlune-ui-shot --list | --out DIR [--lang L]... [--theme dark] [--font desktop] "
                 "[--size minimum] [--check-fit] [--fixture F] [--texts] [--click TEXT]... [VIEW]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Options options;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--list") list = true;
        else if (arg == "--texts") options.texts = true;
        else if (arg == "--out") { const char* v = value(); if (!v) return usage(); options.out = QString::fromLocal8Bit(v); }
        else if (arg == "--lang") { const char* v = value(); if (!v) return usage(); options.languages.emplace_back(v); }
        else if (arg == "--fixture") { const char* v = value(); if (!v) return usage(); options.fixture = v; }
        else if (arg == "--click") { const char* v = value(); if (!v) return usage(); options.clicks.push_back(QString::fromUtf8(v)); }
        else if (arg == "--theme") { const char* v = value(); if (!v || std::string(v) != "dark") return usage(); options.dark = true; }
        else if (arg == "--font") { const char* v = value(); if (!v || std::string(v) != "desktop") return usage(); options.desktopFont = true; }
        else if (arg == "--size") { const char* v = value(); if (!v || std::string(v) != "minimum") return usage(); options.minimumSize = true; }
        else if (arg == "--check-fit") options.checkFit = true;
        else if (arg.rfind("--", 0) == 0) return usage();
        else options.views.push_back(arg);
    }
    if (list) {
        for (const ShotView& view : shotViews()) std::cout << view.name << "\n";
        return 0;
    }
    if (options.out.isEmpty()) return usage();
    if (options.languages.empty()) options.languages = {"ja", "en"};
    if (options.views.empty()) {
        for (const ShotView& view : shotViews()) options.views.emplace_back(view.name);
    }
    std::vector<const ShotView*> chosen;
    for (const std::string& name : options.views) {
        const ShotView* found = nullptr;
        for (const ShotView& view : shotViews()) {
            if (name == view.name) found = &view;
        }
        if (!found) {
            std::cerr << "pavlune-ui-shot: no view " << name << "\n";
            return 2;
        }
        chosen.push_back(found);
    }

    Json fixture;
    std::string timeZone = "Asia/Tokyo";
    bool opensFail = false;
    try {
        fixture = readFixture(options.fixture);
        if (auto zone = json::optionalString(fixture, "timeZone")) timeZone = *zone;
        opensFail = json::optionalBool(fixture, "opensFail").value_or(false);
    } catch (const std::exception& error) {
        std::cerr << "pavlune-ui-shot: fixture: " << error.what() << "\n";
        return 2;
    }
    // The fixture's zone is the process's, set before anything reads it.
    ::setenv("TZ", timeZone.c_str(), 1);
    ::tzset();

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (options.dark) QApplication::setPalette(darkPalette());
    else QApplication::setPalette(QApplication::style()->standardPalette());

    for (const std::string& language : options.languages) {
        if (!hasGlyphsFor(language)) {
            std::cerr << "pavlune-ui-shot: no installed font has the glyphs of " << language << "; nothing written\n";
            return 4;
        }
    }
    if (!QDir().mkpath(options.out)) {
        std::cerr << "pavlune-ui-shot: cannot make " << options.out.toStdString() << "\n";
        return 2;
    }
    int clipped = 0;
    for (const std::string& language : options.languages) {
        ::setenv("LANGUAGE", language.c_str(), 1);
        QFont font = QApplication::font();
        const QString family = options.desktopFont ? QStringLiteral("DejaVu Sans")
                               : language == "zh-Hant" ? QStringLiteral("Noto Sans CJK TC")
                                                       : QStringLiteral("Noto Sans CJK JP");
        if (QFontDatabase::hasFamily(family)) font.setFamilies({family});
        QApplication::setFont(font);
        for (const ShotView* view : chosen) {
            const int width = view->size.width();
            // Width 0: the widget's own size.
            const bool naturalSize = width == 0;
            const bool fixedSize = naturalSize || view->size.height() > 0;
            if (options.minimumSize && (naturalSize || !fixedSize)) continue;
            ShotContext context{fixture, language, options.dark, std::make_shared<ScriptedAlertPresenter>(),
                                std::make_shared<RecordingWorkspace>(), {}, {}};
            context.workspace->openSucceeds = !opensFail;
            std::unique_ptr<QWidget> widget;
            try {
                widget.reset(view->make(context));
            } catch (const std::exception& error) {
                std::cerr << "pavlune-ui-shot: " << view->name << ": fixture: " << error.what() << "\n";
                return 2;
            }
            widget->setAutoFillBackground(true);
            // The window's own minimum, else the least its layout takes.
            QSize minimum = widget->minimumSize();
            if (minimum.isNull()) minimum = widget->minimumSizeHint();
            if (fixedSize && options.minimumSize) {
                // The declared minimum stays: cleared, a top-level layout raises the minimum to
                // what its content asks for, and the window would be drawn wider than a user can
                // make it.
                widget->setMinimumSize(minimum);
                widget->resize(minimum);
            } else if (fixedSize) {
                widget->setMinimumSize(0, 0);
                widget->resize(naturalSize ? widget->sizeHint() : view->size);
            } else {
                widget->resize(width, 100);
                widget->setFixedWidth(width);
            }
            widget->show();
            drain();
            if (!fixedSize) fitHeight(*widget, width);
            if (!settle(context)) {
                std::cerr << "pavlune-ui-shot: " << view->name << " did not settle\n";
                return 1;
            }
            for (const QString& text : options.clicks) {
                if (!click(*widget, text)) {
                    std::cerr << "pavlune-ui-shot: nothing to click: " << text.toStdString() << "\n";
                    return 3;
                }
                if (!settle(context)) {
                    std::cerr << "pavlune-ui-shot: " << view->name << " did not settle\n";
                    return 1;
                }
            }
            if (!fixedSize) fitHeight(*widget, width);
            const QString base = options.out + u'/' + QString::fromStdString(view->name) + u'-' +
                                 QString::fromStdString(language) + (options.dark ? QStringLiteral("-dark") : QString());
            if (!widget->grab().toImage().save(base + QStringLiteral(".png"))) {
                std::cerr << "pavlune-ui-shot: cannot write " << base.toStdString() << ".png\n";
                return 1;
            }
            if (options.texts) {
                QFile file(base + QStringLiteral(".txt"));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
                file.write(textsOf(*widget).toUtf8());
                file.write(recordedOf(context).toUtf8());
            }
            if (options.checkFit && fixedSize && options.minimumSize) {
                for (const QString& problem : minimumSizeProblems(*widget, minimum)) {
                    ++clipped;
                    std::cerr << "pavlune-ui-shot: " << view->name << "-" << language << ": " << problem.toStdString() << "\n";
                }
            }
            if (options.checkFit) {
                for (const ui::ClippedText& cut : ui::clippedTexts(*widget)) {
                    ++clipped;
                    std::cerr << "pavlune-ui-shot: " << view->name << "-" << language << " (" << widget->width() << "×"
                              << widget->height() << "): text cut: \"" << escaped(cut.text).toStdString() << "\" "
                              << cut.why.toStdString() << "\n";
                }
            }
        }
    }
    return clipped > 0 ? 5 : 0;
}
