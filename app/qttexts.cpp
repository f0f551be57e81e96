#include "qttexts.h"

#include <QCoreApplication>
#include <QTranslator>

using namespace Qt::StringLiterals;

bool installQtRussianTexts(QTranslator &translator, const QString &folder)
{
    // The one file that holds the texts of Qt Core, Gui, Widgets and Network.
    return translator.load(u"qtbase_ru"_s, folder) &&
           QCoreApplication::installTranslator(&translator);
}
