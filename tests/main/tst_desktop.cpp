// The window under a real X server and window manager (see under-openbox.sh):
// what only a window manager shows, its frame, and input sent the way X
// delivers it.
#include "AppIcon.h"
#include "ResultGrid.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Acts on a live window from outside, through xdotool, and reads the result back from Qt's
// geometry, the window's server or xprop. init() gives each test a new window and waits for its
// frame, and cleanup() takes it down. Window manager and X events arrive some time after the
// command that caused them, so the tests poll for a change, and wait a fixed time first where the
// expected state may already hold.
const QByteArray kShipment = R"({"invoice":"RA1","status":"Доставлено"})"_ba;

// xdotool acts on the window as a user's input would reach it.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    // False also when xdotool is not installed or takes over 10 seconds. This wait does not run
    // the window's event loop, so the window reacts only in the QTRY or qWait that follows.
    return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QString windowId(const QWidget &window)
{
    return QString::number(window.winId());
}

} // namespace

// QObject has to be the first base for moc. The fixture supplies m_window, m_server and m_dir.
class TestDesktop final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeFrameCentredAtFirstShow();
    void windowManagerCannotShrinkItBelowMinimum();
    void horizontalWheelLeavesValuesInPlace_data();
    void horizontalWheelLeavesValuesInPlace();
    void returnOnFocusedButtonChecks();
    void windowManagerGetsEveryIconSize();
};

void TestDesktop::initTestCase()
{
    // On another platform, such as offscreen, there is no X window for xdotool and xprop to find.
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s, "run through under-openbox.sh");
    QVERIFY(m_dir.isValid());
}

void TestDesktop::init()
{
    QVERIFY(startWindow(kShipment));
    // Decorated: openbox draws a title bar above the client area.
    QTRY_VERIFY2_WITH_TIMEOUT(m_window->frameGeometry().height() > m_window->height(),
                              "openbox drew no frame around the window", 10'000);
}

void TestDesktop::cleanup()
{
    stopWindow();
}

void TestDesktop::wholeFrameCentredAtFirstShow()
{
    const QPoint desktop = m_window->screen()->availableGeometry().center();
    // The larger of the horizontal and vertical distances, so one limit covers both.
    const auto offCentre = [this, desktop] {
        const QPoint centre = m_window->frameGeometry().center();
        return std::max(std::abs(centre.x() - desktop.x()), std::abs(centre.y() - desktop.y()));
    };
    // One pixel is allowed for rounding. On a screen 1280 wide the centre is 639; a frame 651 wide
    // at x 315 ends at 965, and its centre is 640.
    QTRY_VERIFY2(offCentre() <= 1, qPrintable(u"frame %1,%2 %3x%4"_s.arg(m_window->frameGeometry().x())
                                                  .arg(m_window->frameGeometry().y())
                                                  .arg(m_window->frameGeometry().width())
                                                  .arg(m_window->frameGeometry().height())));
}

void TestDesktop::windowManagerCannotShrinkItBelowMinimum()
{
    QTRY_VERIFY(m_window->frameGeometry().width() >= 650);
    QVERIFY(xdotool({u"windowsize"_s, windowId(*m_window), u"100"_s, u"100"_s}));
    // The window may already be 650 by 350, and the comparison would then pass before the request
    // had any effect.
    QTest::qWait(300);
    // The minimum is that of the whole frame, so the client area is smaller by the title bar and
    // borders.
    QTRY_COMPARE(m_window->frameGeometry().size(), QSize(650, 350));
}

void TestDesktop::horizontalWheelLeavesValuesInPlace_data()
{
    QTest::addColumn<QString>("button"); // X buttons 6 and 7 scroll sideways
    QTest::newRow("swipe left") << u"7"_s;
    QTest::newRow("swipe right then left") << u"6 7"_s;
}

void TestDesktop::horizontalWheelLeavesValuesInPlace()
{
    QFETCH(QString, button);
    m_window->findChild<QLineEdit *>(u"LblEditID"_s)->setText(u"RA1"_s);
    m_window->findChild<QPushButton *>(u"BtnSend"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isChecking(), 20'000);
    auto *grid = m_window->findChild<ResultGrid *>(u"SGResult"_s);
    QVERIFY(grid);
    // xdotool takes coordinates relative to the window, while visualItemRect() gives them relative
    // to the grid's viewport.
    const QPoint inside = grid->viewport()->mapTo(m_window.get(), grid->visualItemRect(grid->item(1, 0)).center());
    QVERIFY(xdotool({u"mousemove"_s, u"--window"_s, windowId(*m_window), QString::number(inside.x()),
                     QString::number(inside.y())}));
    // "6 7" becomes five clicks of button 6, then five of button 7.
    for (const QString &b : button.split(u' '))
        QVERIFY(xdotool({u"click"_s, u"--repeat"_s, u"5"_s, b}));
    // The cell is expected not to move, so a check made at once would prove nothing.
    QTest::qWait(300);
    // The first column starts at the viewport's left edge; scrolling sideways would make its x
    // negative.
    QCOMPARE(grid->visualItemRect(grid->item(1, 0)).x(), 0);
}

void TestDesktop::returnOnFocusedButtonChecks()
{
    m_window->findChild<QLineEdit *>(u"LblEditID"_s)->setText(u"RA1"_s);
    auto *button = m_window->findChild<QPushButton *>(u"BtnSend"_s);
    QVERIFY(xdotool({u"windowactivate"_s, u"--sync"_s, windowId(*m_window)}));
    // xdotool has waited for the activation, but Qt learns of it only from its own event loop.
    QTRY_VERIFY(m_window->isActiveWindow());
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    QVERIFY(xdotool({u"key"_s, u"--window"_s, windowId(*m_window), u"Return"_s}));
    // Nothing here clicks the button, so the one request comes from the key.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 20'000);
}

// The icon reads its sizes only when asked: X11 must still get all of them
// in _NET_WM_ICON, for taskbars and switchers that pick their own.
void TestDesktop::windowManagerGetsEveryIconSize()
{
    QApplication::setWindowIcon(applicationIcon());
    QList<QSize> sizes;
    const auto readIconSizes = [&] {
        QProcess xprop;
        xprop.start(u"xprop"_s, {u"-id"_s, windowId(*m_window), u"-notype"_s, u"32c"_s, u"_NET_WM_ICON"_s});
        if (!xprop.waitForFinished(10'000) || xprop.exitCode() != 0)
            return false;
        // "_NET_WM_ICON = w, h, w*h pixels, w, h, …"
        const QByteArray output = xprop.readAllStandardOutput();
        const QList<QByteArray> numbers = output.mid(output.indexOf('=') + 1).split(',');
        // The lambda is polled, so sizes from a failed attempt must not add up.
        sizes.clear();
        for (qsizetype at = 0; at + 1 < numbers.size();) {
            const int width = numbers[at].trimmed().toInt();
            const int height = numbers[at + 1].trimmed().toInt();
            if (width <= 0 || height <= 0)
                return false;
            // For the 16 by 16 image at 0 the centre is 2 + 8 * 16 + 8 = 138, and the next image
            // starts at 258. The top byte is alpha: zero there is taken as an image left blank.
            // toUInt() is needed because an opaque pixel exceeds the range of int.
            const qsizetype centre = at + 2 + qsizetype(height / 2) * width + width / 2;
            if (centre >= numbers.size() || (numbers[centre].trimmed().toUInt() >> 24) == 0)
                return false;
            sizes.append(QSize(width, height));
            at += 2 + qsizetype(width) * height;
        }
        return sizes.size() == 7;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readIconSizes(), 10'000);
    // The list is compared in order, so the sizes must also come smallest first.
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
