#include "Main.h"
#include "WindowSetup.h"

#include <QApplication>

#ifdef ORNIKA_BENCH_HOOKS
#include "FirstFrame.h"
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setUpWindowProcess(app);

    TfrmMain frmMain;
#ifdef ORNIKA_BENCH_HOOKS
    // Bench builds: the first frame after FormShow, for bench/startup.
    new BenchFirstFrame::Watcher(&frmMain, BenchFirstFrame::printMarker);
#endif
    frmMain.show();
    return QApplication::exec();
}
