/*
 * The scaling policy must precede the QApplication; fonts and icon need it.
 */
#include "Main.h"
#include "WindowSetup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    setUpScaling();
    QApplication app(argc, argv);
    setUpWindowProcess(app);

    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
