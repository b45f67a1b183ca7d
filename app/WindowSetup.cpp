#include "WindowSetup.h"

#include "AppIcon.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

using namespace Qt::StringLiterals;

namespace {

// Makes Tahoma available where the system lacks it but carries a
// metric-compatible copy (Wine's), so the design sizes hold.
void ensureDesignFonts()
{
    if (QFontDatabase::hasFamily(u"Tahoma"_s))
        return;
    for (const QString &path : {u"/usr/share/wine/fonts/tahoma.ttf"_s, u"/usr/share/wine/fonts/tahomabd.ttf"_s}) {
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
}

} // namespace

void setUpWindowProcess(QApplication &app)
{
    setUpProcess(app, u"OrnikaTracking"_s);
    // The error box's caption. Contained in the window title, so window
    // systems that append the application's name to titles leave it as is.
    QApplication::setApplicationDisplayName(u"Почтовая служба ОРНИКА"_s);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(u"ru.brimvex.OrnikaTracking"_s);
    QApplication::setWindowIcon(applicationIcon());
    ensureDesignFonts();
}
