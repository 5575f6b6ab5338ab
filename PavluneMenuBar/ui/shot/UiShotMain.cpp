// pavlune-ui-shot: draws named views over a fixed state, offscreen, for looking at them and for
// probing their pixels. No daemon, service or network is reached.
//
//   pavlune-ui-shot --list
//   pavlune-ui-shot --out DIR [--lang L]... [--theme dark] [--fixture F] [--texts] [--click TEXT]... [VIEW]...
//
// Writes DIR/VIEW-LANG.png (VIEW-LANG-dark.png in the dark theme); by default every view, in ja
// and en. --texts adds a .txt beside each picture: one visible element a line, in widget order,
// "kind<TAB>flags<TAB>text". --click presses the visible, enabled control with that text, or
// exits 3. A language whose glyphs no installed font has is refused before anything is written.
//
// Fixture (JSON object; every key optional):
//   now         ISO 8601 with an offset          default "2026-03-15T12:00:00+09:00"
//   timeZone    IANA zone, the process's zone    default "Asia/Tokyo"
//   market      region code                      default "JP"
//   unitPrice   decimal text                     default the market's default price
//   signedIn    bool                             default true
//   savingsLoading bool                          default false
//   savingsError   text or null                  default null
//   documents   [[id, created seconds, pages]…]  default four months of documents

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
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QTimeZone>
#include <QToolButton>

#include "Json.h"
#include "SavingsSource.h"
#include "SavingsViews.h"

using namespace pavlune;

namespace {

struct Options {
    QString out;
    std::vector<std::string> languages;
    bool dark = false;
    bool texts = false;
    std::string fixture;
    std::vector<QString> clicks;
    std::vector<std::string> views;
};

struct Fixture {
    std::string now = "2026-03-15T12:00:00+09:00";
    std::string timeZone = "Asia/Tokyo";
    std::string market = "JP";
    std::optional<std::string> unitPrice;
    bool signedIn = true;
    bool loading = false;
    std::optional<std::string> error;
    std::vector<std::array<std::int64_t, 3>> documents = {
        {1, 1764558000, 12}, {2, 1767236400, 40}, {3, 1769914800, 25}, {4, 1772333200, 31}};
};

Fixture readFixture(const std::string& path) {
    Fixture fixture;
    if (path.empty()) return fixture;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    const Json root = json::parse(text.str(), json::TopLevel::object);
    if (auto v = json::optionalString(root, "now")) fixture.now = *v;
    if (auto v = json::optionalString(root, "timeZone")) fixture.timeZone = *v;
    if (auto v = json::optionalString(root, "market")) fixture.market = *v;
    if (auto v = json::optionalString(root, "unitPrice")) fixture.unitPrice = *v;
    if (auto v = json::optionalBool(root, "signedIn")) fixture.signedIn = *v;
    if (auto v = json::optionalBool(root, "savingsLoading")) fixture.loading = *v;
    if (root.contains("savingsError") && !root["savingsError"].is_null()) fixture.error = json::requireString(root, "savingsError");
    if (root.contains("documents")) {
        fixture.documents.clear();
        const Json& list = root["documents"];
        if (!list.is_array()) throw std::runtime_error("documents: not a list");
        for (const Json& row : list) {
            if (!row.is_array() || row.size() != 3) throw std::runtime_error("documents: each is [id, created, pages]");
            fixture.documents.push_back({json::toInteger<std::int64_t>(row[0], "id"),
                                         json::toInteger<std::int64_t>(row[1], "created"),
                                         json::toInteger<std::int64_t>(row[2], "pages")});
        }
    }
    return fixture;
}

std::unique_ptr<SavingsState> makeState(const Fixture& fixture) {
    auto state = std::make_unique<SavingsState>(MarketProfile::resolve(fixture.market));
    state->setNow(QDateTime::fromString(QString::fromStdString(fixture.now), Qt::ISODate));
    if (fixture.unitPrice) {
        const std::optional<Decimal> price = Decimal::parse(*fixture.unitPrice);
        if (!price) throw std::runtime_error("unitPrice: not a decimal");
        state->setUnitPrice(*price);
    }
    SavingsSnapshot snapshot;
    for (const auto& [id, created, pages] : fixture.documents) {
        snapshot.pageCounts[id] = pages;
        snapshot.createdTimes[id] = created;
    }
    state->setSnapshot(snapshot);
    state->setSignedIn(fixture.signedIn);
    state->setSavingsLoading(fixture.loading);
    state->setSavingsError(fixture.error);
    return state;
}

struct View {
    const char* name;
    int width;
    std::function<QWidget*(SavingsSource&)> make;
};

const std::vector<View>& views() {
    static const std::vector<View> list = {
        {"savings-section", 620, [](SavingsSource& source) -> QWidget* {
             auto* frame = new QWidget;
             auto* section = new SavingsSection(source, [](QWidget*) {}, frame);
             auto* layout = new QVBoxLayout(frame);
             layout->setContentsMargins(20, 20, 20, 20);
             layout->addWidget(section);
             return frame;
         }},
        {"savings-chart", 560, [](SavingsSource& source) -> QWidget* {
             auto* chart = new MonthlySavingsChart;
             chart->setMonths(source.savings().chartMonths(source.now(), QTimeZone::systemTimeZone()), source.market());
             return chart;
         }},
    };
    return list;
}

void drain() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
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
        }
    }
    return out;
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
    std::cerr << "usage: pavlune-ui-shot --list | --out DIR [--lang L]... [--theme dark] [--fixture F] [--texts] "
                 "[--click TEXT]... [VIEW]...\n";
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
        else if (arg.rfind("--", 0) == 0) return usage();
        else options.views.push_back(arg);
    }
    if (list) {
        for (const View& view : views()) std::cout << view.name << "\n";
        return 0;
    }
    if (options.out.isEmpty()) return usage();
    if (options.languages.empty()) options.languages = {"ja", "en"};
    if (options.views.empty()) {
        for (const View& view : views()) options.views.emplace_back(view.name);
    }
    std::vector<const View*> chosen;
    for (const std::string& name : options.views) {
        const View* found = nullptr;
        for (const View& view : views()) {
            if (name == view.name) found = &view;
        }
        if (!found) {
            std::cerr << "pavlune-ui-shot: no view " << name << "\n";
            return 2;
        }
        chosen.push_back(found);
    }

    Fixture fixture;
    try {
        fixture = readFixture(options.fixture);
    } catch (const std::exception& error) {
        std::cerr << "pavlune-ui-shot: fixture: " << error.what() << "\n";
        return 2;
    }
    // The fixture's zone is the process's, set before anything reads it.
    ::setenv("TZ", fixture.timeZone.c_str(), 1);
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
    for (const std::string& language : options.languages) {
        ::setenv("LANGUAGE", language.c_str(), 1);
        QFont font = QApplication::font();
        const QString family = language == "zh-Hant" ? QStringLiteral("Noto Sans CJK TC") : QStringLiteral("Noto Sans CJK JP");
        if (QFontDatabase::hasFamily(family)) font.setFamilies({family});
        QApplication::setFont(font);
        for (const View* view : chosen) {
            std::unique_ptr<SavingsState> state;
            try {
                state = makeState(fixture);
            } catch (const std::exception& error) {
                std::cerr << "pavlune-ui-shot: fixture: " << error.what() << "\n";
                return 2;
            }
            std::unique_ptr<QWidget> widget(view->make(*state));
            widget->setAutoFillBackground(true);
            widget->resize(view->width, 100);
            widget->setFixedWidth(view->width);
            widget->show();
            drain();
            fitHeight(*widget, view->width);
            for (const QString& text : options.clicks) {
                if (!click(*widget, text)) {
                    std::cerr << "pavlune-ui-shot: nothing to click: " << text.toStdString() << "\n";
                    return 3;
                }
            }
            fitHeight(*widget, view->width);
            const QString base = options.out + u'/' + QString::fromLatin1(view->name) + u'-' +
                                 QString::fromStdString(language) + (options.dark ? QStringLiteral("-dark") : QString());
            if (!widget->grab().toImage().save(base + QStringLiteral(".png"))) {
                std::cerr << "pavlune-ui-shot: cannot write " << base.toStdString() << ".png\n";
                return 1;
            }
            if (options.texts) {
                QFile file(base + QStringLiteral(".txt"));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
                file.write(textsOf(*widget).toUtf8());
            }
        }
    }
    return 0;
}
