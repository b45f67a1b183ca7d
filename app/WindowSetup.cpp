#include "WindowSetup.h"

#include "AppIcon.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

using namespace Qt::StringLiterals;

void ensureDesignFonts()
{
#ifdef Q_OS_LINUX
    // Wine's tahoma.ttf, where the system lacks Tahoma, keeps the design's
    // sizes. Only on Linux: on Windows the same path would name a folder on
    // whichever drive is current. Wine's tahomabd.ttf has Tahoma Bold's
    // wider advances but strokes no heavier than the regular face's, so bold
    // text drawn with it reads as regular; only the regular face is added and
    // Qt emboldens it for bold.
    if (!QFontDatabase::hasFamily(u"Tahoma"_s)) {
        const QString regular = u"/usr/share/wine/fonts/tahoma.ttf"_s;
        if (QFile::exists(regular))
            QFontDatabase::addApplicationFont(regular);
    }
#endif
    // A system without the design's families draws the nearest sans instead
    // of whatever the font matcher picks (a serif, on Windows).
    const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const auto substitute = [&sans](const QString &family, QStringList substitutes) {
        substitutes << sans;
        substitutes.removeAll(family);
        QFont::insertSubstitutions(family, substitutes);
    };
    substitute(u"Segoe UI"_s, {u"Tahoma"_s});
    substitute(u"Tahoma"_s, {});
}

void setUpScaling()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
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
