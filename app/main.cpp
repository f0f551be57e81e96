#include "codepage.h"
#include "largeblocks.h"
#include "qttexts.h"
#include "quelmirform.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

QtMessageHandler previousHandler = nullptr;

// Before the window is shown, a fatal Qt error (no display, no platform
// plugin) ends the program with a plain message and exit code 1 instead of
// an abort and a core dump.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Quelmir cannot start: %s\n", qPrintable(msg));
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, msg);
}

} // namespace

int main(int argc, char *argv[])
{
    mapLargeBlocks();
    previousHandler = qInstallMessageHandler(startupMessageHandler);

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    QApplication::setApplicationVersion(QStringLiteral(QUELMIR_VERSION));
    QApplication::setDesktopFileName(u"quelmir"_s);
    QTranslator qtTexts;
    installQtRussianTexts(qtTexts);
    // Every size the build put into the resources, from 16 to 256 pixels, so
    // that the caption, a taskbar and a task switcher each find a sharp one.
    QIcon icon;
    const QDir icons(u":/icons"_s);
    for (const QString &name : icons.entryList({u"quelmir-*.png"_s}, QDir::Files))
        icon.addFile(icons.filePath(name));
    QApplication::setWindowIcon(icon);

    if (!CodePage::isAvailable()) {
        std::fprintf(stderr, "Quelmir cannot start: the windows-1251 text converter is missing\n");
        return 1;
    }

    TQuelmirForm form;
    form.show();
    qInstallMessageHandler(previousHandler);
    return app.exec();
}
