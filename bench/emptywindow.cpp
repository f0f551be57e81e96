// The floor for bench_startup: an empty Qt Widgets window of the client's
// size, and nothing else. Built a second time as bench_textwindow, with a
// label and a filled-in line edit in the client's font, for the part of the
// start-up that any window showing text pays.
#include <QApplication>
#include <QWidget>

#ifdef QUELMIR_TEXT_WINDOW
#include <QLabel>
#include <QLineEdit>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(620, 358);
#ifdef QUELMIR_TEXT_WINDOW
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans")});
    font.setPixelSize(13);
    window.setFont(font);
    auto *label = new QLabel(QStringLiteral("Сервер"), &window);
    label->move(16, 16);
    auto *edit = new QLineEdit(QStringLiteral("127.0.0.1"), &window);
    edit->setGeometry(72, 16, 105, 20);
#endif
    window.show();
    return app.exec();
}
