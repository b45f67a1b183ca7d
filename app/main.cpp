#include "Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    TfrmMain::prepareApplication(app);

    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
