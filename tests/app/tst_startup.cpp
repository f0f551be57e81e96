#include "findprompt.h"
#include "quelmirform.h"
#include "windowicon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <cstring>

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
    // First: once loaded, a plugin stays loaded.
    void windowShowsWithoutPluginsOrBus();
    void iconHasThePixelsOfTheThemeImages();
    void controlsNameAnInstalledFaceFirst();
    void findPromptIsBuiltAtTheFirstCtrlF();
    void clientLoadsNoNetworkLibrary();
};

void StartupTest::windowShowsWithoutPluginsOrBus()
{
    // The same steps as main(), up to the shown window.
    TQuelmirForm form;
    showWithProgramIcon(form);
    // No bus is opened on the way to the shown window: Qt's bus thread has
    // not been started. The session bus waits for the first desktop
    // notification; the system bus, for finding servers, for the event loop.
    QVERIFY2(!threadNames().contains(u"QDBusConnection"_s),
             qPrintable(threadNames().join(u", "_s)));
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
}

void StartupTest::iconHasThePixelsOfTheThemeImages()
{
    // The images that go into the icon theme, 16 and 32 pixels drawn by hand
    // and the larger ones rendered by the build.
    const QIcon icon = quelmirIcon();
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        const QString name = u"quelmir-%1.png"_s.arg(side);
        const QString drawn = QStringLiteral(QUELMIR_ICON_SOURCE_DIR) + u'/' + name;
        const QString rendered = QStringLiteral(QUELMIR_ICON_BUILD_DIR) + u'/' + name;
        const QImage expected = QImage(QFile::exists(drawn) ? drawn : rendered)
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!expected.isNull(), qPrintable(name));
        const QImage shown = icon.pixmap(QSize(side, side))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown.size(), QSize(side, side));
        for (int y = 0; y < side; ++y) {
            QVERIFY2(std::memcmp(shown.constScanLine(y), expected.constScanLine(y),
                                 size_t(side) * 4) == 0,
                     qPrintable(u"%1, row %2"_s.arg(name).arg(y)));
        }
    }
}

void StartupTest::controlsNameAnInstalledFaceFirst()
{
    // A first family that is missing, or any family after the first, has
    // fontconfig rank every font on the machine, for each size and script,
    // before the window shows. MS Sans Serif may keep its stand-ins
    // behind it; a stand-in comes alone.
    const QStringList installed = QFontDatabase::families();
    const QString firstFace = u"MS Sans Serif"_s;
    if (!installed.contains(firstFace) && !installed.contains(u"Liberation Sans"_s) &&
        !installed.contains(u"Arimo"_s)) {
        QSKIP("neither MS Sans Serif nor a stand-in is installed");
    }
    TQuelmirForm form;
    QList<QWidget *> widgets = form.findChildren<QWidget *>();
    widgets.prepend(&form);
    for (const QWidget *widget : widgets) {
        const QStringList families = widget->font().families();
        const QString shown = QString::fromLatin1(widget->metaObject()->className()) + u": "_s +
                              families.join(u", "_s);
        QVERIFY2(!families.isEmpty() && installed.contains(families.constFirst()),
                 qPrintable(shown));
        QVERIFY2(families.constFirst() == firstFace || families.size() == 1, qPrintable(shown));
    }
}

void StartupTest::findPromptIsBuiltAtTheFirstCtrlF()
{
    TQuelmirForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.findChildren<FindPrompt *>().size(), 0);

    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(form.findChildren<FindPrompt *>().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(form.findChild<FindPrompt *>()->isVisible(), 5000);
    QTest::keyClick(form.findChild<FindPrompt *>()->field(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &form, 5000);

    // Opened again, it is the same one.
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(form.findChildren<FindPrompt *>().size(), 1);
}

void StartupTest::clientLoadsNoNetworkLibrary()
{
    // The libraries the dynamic loader maps before main(), as ldd lists
    // them. The client does its own sockets; Qt Network would bring the
    // Kerberos and proxy libraries with it, some 1.5 MiB at every start.
    QProcess loader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LD_TRACE_LOADED_OBJECTS"_s, u"1"_s);
    loader.setProcessEnvironment(environment);
    loader.start(QStringLiteral(QUELMIR_BINARY), {});
    QVERIFY(loader.waitForFinished(30000));
    const QString loaded = QString::fromLocal8Bit(loader.readAllStandardOutput());
    QVERIFY2(loaded.contains(u"libQt6Widgets"_s), qPrintable(loaded));
    QVERIFY2(!loaded.contains(u"libQt6Network"_s), qPrintable(loaded));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
