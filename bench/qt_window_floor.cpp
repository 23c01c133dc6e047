// The toolkit's floor for the start-up benchmark: an empty Qt window of the same size.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt-Floor"));
    window.resize(1300, 800);
    window.show();
    return app.exec();
}
