#pragma once

#include <QLibraryInfo>
#include <QString>

class QTranslator;

// Qt's own texts in the window (the context menus of the log and the fields
// among them) in Russian, like all of the program's own texts: loads Qt's
// Russian translation of its base modules from folder into translator and
// installs it. Without that translation it returns false and changes nothing,
// and those texts stay in English.
bool installQtRussianTexts(QTranslator &translator, const QString &folder = QLibraryInfo::path(
                                                        QLibraryInfo::TranslationsPath));
