/*
 * Both functions change process-wide state: one adds a translator to the application, the other
 * tunes glibc's allocator.
 */
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

void installRussianQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    if (translator->load(u"qtbase_ru"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void returnLargeBuffersToSystem()
{
#if defined(__GLIBC__)
    // Setting the threshold by hand also stops glibc from adjusting it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
