#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

void setUpProcess(QCoreApplication &app, const QString &applicationName)
{
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    auto *translator = new QTranslator(&app);
    if (translator->load(u"qtbase_ru"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;

#if defined(__GLIBC__)
    // Hands the memory of a large reply back to the system once the reply is
    // gone. glibc otherwise raises its threshold for doing so after the first
    // big buffer and keeps tens of MiB for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
