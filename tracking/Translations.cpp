/*
 * Loads Qt's Russian base translation and installs it in the application, changing nothing when it
 * cannot be loaded.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

void installRussianQtTranslations(QCoreApplication &app)
{
    // Must outlive this function, hence the parent.
    auto *translator = new QTranslator(&app);
    if (translator->load(u"qtbase_ru"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
