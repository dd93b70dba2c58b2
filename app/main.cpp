#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle("veldra");
    w.resize(600, 500);
    w.show();
    return app.exec();
}
