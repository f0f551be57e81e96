#include "codepage.h"
#include "errors.h"
#include "largeblocks.h"
#include "qttexts.h"
#include "quelmirform.h"
#include "windowicon.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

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

    if (!CodePage::isAvailable()) {
        std::fprintf(stderr, "Quelmir cannot start: the windows-1251 text converter is missing\n");
        return 1;
    }

    // Making the window can fail only where the system's sockets cannot start
    // (Windows' WSAStartup): a box says so and the program ends, before the
    // event loop and without a window.
    std::unique_ptr<TQuelmirForm> form;
    try {
        form = std::make_unique<TQuelmirForm>();
    } catch (const QuelmirError &failure) {
        QMessageBox box(
            QMessageBox::Critical, u"Application Error"_s,
            u"Exception ESocketError in module %1.\n%2"_s.arg(
                QFileInfo(QApplication::applicationFilePath()).fileName(), failure.message()));
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return 1;
    }
    showWithProgramIcon(*form);
    qInstallMessageHandler(previousHandler);
    return app.exec();
}
