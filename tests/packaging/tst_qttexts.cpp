#include "qttexts.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

const QString QtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);

// The menu's entries as a user reads them: no accelerator marks, no shortcut.
QStringList entries(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions()) {
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0).remove(u'&'));
    }
    return texts;
}

} // namespace

// Qt's own texts in the window: the context menus of the log and the fields
// read in Russian, as every text of the program does, once Qt's Russian
// translation is installed; without it they stay Qt's English ones and the
// window works as before.
class QtTextsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contextMenu_data();
    void contextMenu();
};

void QtTextsTest::contextMenu_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QStringList>("expected");

    const QStringList russian{u"Отменить действие"_s, u"Повторить действие"_s, u"Вырезать"_s,
                              u"Копировать"_s,        u"Вставить"_s,           u"Удалить"_s,
                              u"Выделить всё"_s};
    const QStringList english{u"Undo"_s,  u"Redo"_s,   u"Cut"_s,       u"Copy"_s,
                              u"Paste"_s, u"Delete"_s, u"Select All"_s};
    QTest::newRow("log") << u"log"_s << true << russian;
    QTest::newRow("message line") << u"message"_s << true << russian;
    QTest::newRow("host field") << u"host"_s << true << russian;
    QTest::newRow("log, no translations") << u"log"_s << false << english;
    QTest::newRow("message line, no translations") << u"message"_s << false << english;
}

void QtTextsTest::contextMenu()
{
    QFETCH(QString, control);
    QFETCH(bool, translated);
    QFETCH(QStringList, expected);

    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    if (translated && !QFileInfo::exists(QtTranslations + u"/qtbase_ru.qm"_s))
        QSKIP("Qt's Russian translations (qt6-translations-l10n) are not installed");
    QTranslator translator;
    QCOMPARE(installQtRussianTexts(translator, translated ? QtTranslations : empty.path()),
             translated);

    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.appendDialogLine(u"Строка в логе"_s);

    // A right-click reaches a text field as a context menu event: on the log's
    // viewport, on a line field itself.
    QWidget *target = control == u"log"_s       ? form.DialogMemo->viewport()
                      : control == u"message"_s ? static_cast<QWidget *>(form.MessEdit)
                                                : form.HostEdit;
    const QPoint pos(target->width() / 2, target->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    const QStringList shown = entries(*menu);
    menu->close();

    QCOMPARE(shown, expected);
    QVERIFY(boxes.errors.isEmpty());
}

QTEST_MAIN(QtTextsTest)
#include "tst_qttexts.moc"
