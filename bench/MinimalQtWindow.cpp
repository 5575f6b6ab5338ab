// The reference of the tray start bench: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal-qt-window"));
    window.resize(200, 100);
    window.show();
    return QApplication::exec();
}
