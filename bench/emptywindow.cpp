// The floor for bench_startup: an empty Qt Widgets window of the client's
// size, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(620, 358);
    window.show();
    return app.exec();
}
