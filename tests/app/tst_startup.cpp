#include "quelmirform.h"
#include "windowicon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The files this process has mapped, as the system lists them.
QStringList mappedFiles()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.append(QString::fromLocal8Bit(line.mid(slash)));
    }
    files.removeDuplicates();
    return files;
}

// The names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromLocal8Bit(comm.readAll().trimmed()));
    }
    return names;
}

} // namespace

// What the program does at start, up to the window on the screen: no more
// than the window needs.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void windowShowsWithoutPluginsOrBus();
};

void StartupTest::windowShowsWithoutPluginsOrBus()
{
    // The same steps as main(), up to the shown window.
    QApplication::setWindowIcon(quelmirIcon());
    TQuelmirForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The icon has every size, read without any image or icon plugin (the
    // SVG ones among them): Qt's own PNG decoder is enough.
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    QCOMPARE(sizes.size(), 6);
    for (const int side : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QStringList files = mappedFiles();
    QVERIFY(!files.isEmpty());
    for (const QString &file : files) {
        QVERIFY2(!file.startsWith(plugins + u"/imageformats/"_s), qPrintable(file));
        QVERIFY2(!file.startsWith(plugins + u"/iconengines/"_s), qPrintable(file));
        QVERIFY2(!file.contains(u"libQt6Svg"_s), qPrintable(file));
    }

    // The session bus is opened at the first desktop notification, not
    // before: Qt's bus thread has not been started.
    QVERIFY2(!threadNames().contains(u"QDBusConnection"_s),
             qPrintable(threadNames().join(u", "_s)));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
