// The first-frame marker for a program that knows nothing of the bench:
// bench/CMakeLists.txt adds this file to the window program (and to
// minimal_window, so that both are timed the same way). When the program's
// first window is shown, it is watched until its first frame is painted and
// flushed, and the marker is printed then.

#include "FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

class FirstWindow final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            new BenchFirstFrame::Watcher(watched, BenchFirstFrame::printMarker);
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

// Runs in QApplication's constructor, before any window exists.
void watchFirstWindow()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstWindow(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchFirstWindow)
