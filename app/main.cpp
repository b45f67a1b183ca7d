#include "Main.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QIcon>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"OrnikaTracking"_s);
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    // The error box's caption. Contained in the window title, so window
    // systems that append the application's name to titles leave it as is.
    QApplication::setApplicationDisplayName(u"Почтовая служба ОРНИКА"_s);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(u"ornika-tracking"_s);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(u":/resources/icons/app-icon-%1.png"_s.arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    installRussianQtTranslations(app);
    returnLargeBuffersToSystem();
    TfrmMain::ensureDesignFonts();

    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
