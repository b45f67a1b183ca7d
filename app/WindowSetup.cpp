#include "WindowSetup.h"

#include "AppIcon.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

using namespace Qt::StringLiterals;

// Wine's tahomabd.ttf has Tahoma Bold's wider advances but strokes no
// heavier than the regular face's, so bold text drawn with it reads as
// regular. Only the regular face is added; Qt then emboldens it for bold.
void ensureDesignFonts()
{
    if (QFontDatabase::hasFamily(u"Tahoma"_s))
        return;
    const QString regular = u"/usr/share/wine/fonts/tahoma.ttf"_s;
    if (QFile::exists(regular))
        QFontDatabase::addApplicationFont(regular);
}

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
