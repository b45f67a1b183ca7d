// The smallest Qt Widgets program with a window: one label. The yardstick
// for the window's start-up time and resident memory. Its first-frame marker
// comes from FirstFrameHook.cpp, as the window's does.

#include <QApplication>
#include <QLabel>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(u"Отслеживание заказов"_s);
    label.resize(634, 420);
    label.show();
    return QApplication::exec();
}
