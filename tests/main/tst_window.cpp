/*
 * Tests the main window as a user meets it: layout at several scale factors, keyboard, mouse and
 * barcode scanner, accessibility, copying and the icon. init starts a window against a local
 * server that answers with kShipment, and cleanup stops it, around each row; tests that need
 * another config.ini or a proxy build a window of their own. Checks are started through check,
 * scan or the controls themselves, run in the event loop until isChecking is false, and are then
 * judged by the table, the server's recorded requests or the error boxes.
 */
#include "AppIcon.h"
#include "ProxyEnvironment.h"
#include "ResultGrid.h"
#include "ServiceAddress.h"
#include "UnderWine.h"
#include "WindowFixture.h"
#include "WindowSetup.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The five members stand in the order of the table's rows, as in kShipmentValues below. The keys
// have to stay as they are spelled here: clickFillsTable expects the text under "adress" in row 3.
const QByteArray kShipment =
    R"({"invoice":"RA1","datetime":"01.02.2016 10:00","company":"ООО «Ромашка»","adress":"г. Москва","status":"Доставлено"})"_ba;
// Copied lines end as the platform's programs paste them.
#ifdef Q_OS_WIN
const QString kLineEnd = u"\r\n"_s;
#else
const QString kLineEnd = u"\n"_s;
#endif
const QStringList kShipmentValues{u"RA1"_s, u"01.02.2016 10:00"_s, u"ООО «Ромашка»"_s, u"г. Москва"_s, u"Доставлено"_s};

// Finds a control by type and object name among the window's descendants. A missing one ends the
// whole run through qFatal, so callers can use the result without testing it for null.
template<typename T>
T *control(const TfrmMain &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

// A barcode scanner: the identifier and Enter, a key a millisecond, into
// whatever window has the focus.
void scan(QWindow *window, const QString &identifier)
{
    // The keys go to the QWindow, not to a widget, so Qt passes them to the focus widget as it
    // does for a real keyboard. toLatin1 gives a null character for anything outside Latin-1, so
    // identifiers passed in here have to be Latin-1 text.
    for (const QChar c : identifier)
        QTest::keyClick(window, c.toLatin1(), Qt::NoModifier, 1);
    QTest::keyClick(window, Qt::Key_Return, Qt::NoModifier, 1);
}

bool writeConfig(const QString &path, const QByteArray &text)
{
    // Opening with WriteOnly drops any earlier content, and a short write counts as failure. The
    // file is closed as the function returns, so a window built afterwards reads the complete
    // text.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QStringList values(const TfrmMain &window)
{
    // Read from the table that the window keeps, not from what the grid shows; tests that care
    // about the display look at the grid's items as well.
    QStringList out;
    for (int row = 0; row < ResultTable::kRowCount; ++row)
        out << window.resultTable().cell(1, row);
    return out;
}

QList<QMessageBox *> errorBoxes(const TfrmMain &window)
{
    QList<QMessageBox *> boxes;
    // A box that has been closed may still be a child of the window for a while, so being visible
    // decides whether it counts.
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Qt's accessibility cache owns the interface, so callers must not delete it. As with control, a
// missing one ends the run.
QAccessibleInterface *accessible(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(widget->objectName()));
    return iface;
}

// Qt hands a cell's header cells to the caller unregistered; the cache
// deletes them once registered.
QString headerText(const QList<QAccessibleInterface *> &headers)
{
    // The text is copied first because the interfaces do not survive the loop. uniqueId registers
    // a header cell with the cache if it is not there yet, and deleteAccessibleInterface then
    // deletes it by that number. An empty list gives an empty string.
    QString text = headers.isEmpty() ? QString() : headers.first()->text(QAccessible::Name);
    for (QAccessibleInterface *header : headers)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(header));
    return text;
}

// How much a widget's drawing differs from its background (the corner pixel).
qint64 ink(QWidget &widget)
{
    // Adds up the gray difference of all pixels, so thicker strokes raise the sum whether the text
    // is dark on light or light on dark. The sum grows with the area and the contrast: only
    // widgets of the same size and colours can be compared.
    const QImage image = widget.grab().toImage();
    const int background = qGray(image.pixel(0, 0));
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += qAbs(qGray(image.pixel(x, y)) - background);
    }
    return sum;
}

// The whole window grows only as far as the 650-pixel minimum needs.
QSize startSize(const TfrmMain &window)
{
    // What the frame adds counts towards the minimum. A frame of 16 x 39 leaves a client minimum
    // of 634 x 311, and the design's 634 x 420 stands; one of 2 x 30 leaves 648 x 320, so the
    // window starts at 648 x 420.
    const QSize frame = window.frameGeometry().size() - window.size();
    return QSize(634, 420).expandedTo(QSize(650, 350) - frame);
}

} // namespace

// The fixture brings m_window, m_server and m_dir with the calls that start and stop them. QObject
// has to stay the first base class, because moc requires it. A slot ending in _data fills the rows
// for the slot of the same name without the ending.
class TestWindow final : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAtDesignSize_data();
    void titleIsDrawnBold();
    void controlsAtDesignSize();
    void labelFitsItsText_data();
    void labelFitsItsText();
    void everyControlWholeAtEveryScale_data();
    void everyControlWholeAtEveryScale();
    void designFontsFallBackToSans_data();
    void designFontsFallBackToSans();
    void designFontsAreSmoothed_data();
    void designFontsAreSmoothed();
    void anchoredControlsFollowTheWindow_data();
    void anchoredControlsFollowTheWindow();
    void cannotShrinkBelowMinimumWithItsFrame();
    void wholeFrameCentredOnDesktop();
    void tabGoesFieldGridButton();
    void enterDoesNotCheck();
    void scannerAtTheCounter_data();
    void scannerAtTheCounter();
    void scanWhileAnErrorIsOpen_data();
    void scanWhileAnErrorIsOpen();
    void enterOnFocusedButtonChecks_data();
    void enterOnFocusedButtonChecks();
    void statusBarBeforeFirstCheck();
    void statusPanelsSitLikeNativeOnes();
    void gridShowsLabelsAndEmptyValues();
    void valuesCannotBeEdited_data();
    void valuesCannotBeEdited();
    void longValueClippedWithoutScrollBar();
    void valueColumnNeverScrollsSideways_data();
    void valueColumnNeverScrollsSideways();
    void controlsHaveAccessibleNames_data();
    void controlsHaveAccessibleNames();
    void gridRowsReadAsLabelAndValue();
    void busyCheckIsAnnounced();
    void errorBoxTextIsRead();
    void keyboardOnlyCheckCopyAndCancel();
    void clickFillsTable();
    void failedCheckShowsOneErrorBoxAndKeepsTable();
    void runningCheckDisablesInputAndEscCancels();
    void closingAbortsRunningCheck();
    void proxyFromConfigFile();
    void copiesSelectedRows();
    void everyCopyGivesTheSelectedValues_data();
    void everyCopyGivesTheSelectedValues();
    void iconHasEveryDrawnSize_data();
    void iconHasEveryDrawnSize();

private:
    // Puts the identifier into the field, clicks the button and returns when the check is over,
    // whether it succeeded or failed; the caller finds out which from the table or the error
    // boxes.
    void check(TfrmMain &window, const QString &identifier);
    // A scale factor is fixed when a program starts: false in this process,
    // which runs the current row in a child at that factor and checks that
    // it passed; true in the child.
    bool atScale(qreal factor);
};

void TestWindow::initTestCase()
{
    // initTestCase runs once, before the first init, so what is set up here is in place before the
    // first window of any test is built.
    scrubProxyEnvironment();
    // The design's fonts as the program sets them up.
    ensureDesignFonts();
    QApplication::setApplicationDisplayName(u"Почтовая служба ОРНИКА"_s);
    QVERIFY(m_dir.isValid());
}

void TestWindow::init()
{
    QVERIFY(startWindow(kShipment));
}

void TestWindow::cleanup()
{
    stopWindow();
}

void TestWindow::check(TfrmMain &window, const QString &identifier)
{
    control<QLineEdit>(window, "LblEditID")->setText(identifier);
    QTest::mouseClick(control<QPushButton>(window, "BtnSend"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);
}

void TestWindow::controlsAtDesignSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // How the control takes the extra width a window frame thinner than
    // Windows' own needs: 0 keeps its place, 1 widens, 2 moves right.
    QTest::addColumn<int>("follow");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontPixels");

    // The places are relative to the parent widget, which is why the field's y of 34 can be less
    // than the title panel's height. The parts add up: 80 + 317 = 397, where the status bar
    // starts, and 397 + 23 = 420, the height of the window.
    QTest::newRow("pnlTitle") << u"pnlTitle"_s << QRect(0, 0, 634, 80) << 1 << QString() << 11;
    QTest::newRow("ImgLogo") << u"ImgLogo"_s << QRect(4, 4, 90, 72) << 0 << QString() << 11;
    QTest::newRow("ImgLogoText") << u"ImgLogoText"_s << QRect(97, 1, 220, 78) << 0 << QString() << 11;
    QTest::newRow("lblTitle") << u"lblTitle"_s << QRect(346, 23, 262, 25) << 0 << u"Отслеживание заказов "_s << 21;
    QTest::newRow("pnlMain") << u"pnlMain"_s << QRect(0, 80, 634, 317) << 1 << QString() << 16;
    // At least this wide: labelFitsItsText checks what it grows to.
    QTest::newRow("LblEditID label") << u"LblEditIDLabel"_s << QRect(152, 12, 185, 19) << 0 << u"Введите идентификатор:"_s << 16;
    QTest::newRow("LblEditID") << u"LblEditID"_s << QRect(152, 34, 241, 27) << 1 << QString() << 16;
    QTest::newRow("SGResult") << u"SGResult"_s << QRect(24, 80, 586, 214) << 1 << QString() << 15;
    QTest::newRow("BtnSend") << u"BtnSend"_s << QRect(402, 34, 89, 27) << 2 << u"Проверить"_s << 13;
    QTest::newRow("sbMain") << u"sbMain"_s << QRect(0, 397, 634, 23) << 1 << QString() << 11;
}

void TestWindow::controlsAtDesignSize()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(int, follow);
    QFETCH(QString, text);
    QFETCH(int, fontPixels);

    QCOMPARE(m_window->windowTitle(), u"Отслеживание заказов - Почтовая служба ОРНИКА"_s);
    QCOMPARE(m_window->size(), startSize(*m_window));
    // In a window 648 wide dx is 14: the field grows from 241 to 255 and ends at 407, the button
    // moves from 402 to 416, and the 9 pixels between them stay.
    const int dx = m_window->width() - 634;
    if (follow == 1)
        geometry.setWidth(geometry.width() + dx);
    else if (follow == 2)
        geometry.translate(dx, 0);
    const QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Only a label wider than the design takes over its own width here; a narrower one keeps the
    // 185 and fails the comparison.
    if (name == u"LblEditIDLabel"_s && widget->width() > geometry.width())
        geometry.setWidth(widget->width());
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font().pixelSize(), fontPixels);
    // The text column is compared just for these three types. For any other widget it is not
    // looked at, so its empty string there says nothing.
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        QCOMPARE(label->text(), text);
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        QCOMPARE(edit->text(), text);
}

// The label's text needs more than the design's 185 pixels when drawn at
// 144 dpi, or smoothed: the label grows to the right, into empty space, and
// stays where the design put it. A scale factor is fixed when a program
// starts, so each row runs in a process of its own.
void TestWindow::labelFitsItsText_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<bool>("smoothed");
    // The design's places on whole screen pixels: every 4th design pixel at
    // 120 dpi, every 2nd at 144 (the label 19 high becomes 20, the field at
    // y 34 goes to 36 at 120 dpi).
    QTest::addColumn<int>("labelHeight");
    QTest::addColumn<QPoint>("field");
    for (const auto &[dpi, labelHeight, field] :
         {std::tuple{96, 19, QPoint(152, 34)}, std::tuple{120, 20, QPoint(152, 36)},
          std::tuple{144, 20, QPoint(152, 34)}, std::tuple{192, 19, QPoint(152, 34)}}) {
        QTest::addRow("%d dpi", dpi) << dpi << false << labelHeight << field;
        QTest::addRow("%d dpi smoothed", dpi) << dpi << true << labelHeight << field;
    }
}

void TestWindow::labelFitsItsText()
{
    QFETCH(int, dpi);
    QFETCH(bool, smoothed);
    QFETCH(int, labelHeight);
    QFETCH(QPoint, field);

    // The divisor is a floating-point number so that 120 dpi gives 1.25; whole numbers would give
    // 1. In the parent process the row has already run in a child by the time atScale returns
    // false, so nothing is left to do here.
    if (!atScale(dpi / 96.0))
        return;

    // Makes sure that the factor took effect: a ratio of 1.25 has to come back as 120 dpi.
    // Otherwise the row would pass or fail at the wrong scale.
    QCOMPARE(qRound(m_window->devicePixelRatio() * 96), dpi);
    auto *label = control<QLabel>(*m_window, "LblEditIDLabel");
    // The strategy can change how wide the glyphs are, so the label has to measure itself again.
    // Sending the posted events right away lets pending layout requests take effect before the
    // width is read.
    QFont font = label->font();
    font.setStyleStrategy(smoothed ? QFont::PreferAntialias : QFont::NoAntialias);
    label->setFont(font);
    QCoreApplication::sendPostedEvents();
    // Glyph advances are fractional: 185.1 pixels of text lose their last column in 185.
    const QFontMetricsF metrics(label->font(), label);
    // The last glyph can reach beyond its advance, so the larger of the two right ends counts,
    // rounded up: 185.1 needs 186.
    const int needed = qCeil(std::max(metrics.horizontalAdvance(label->text()), metrics.boundingRect(label->text()).right()));
    QVERIFY2(label->contentsRect().width() >= needed,
             qPrintable(u"the text needs %1 pixels, the label has %2"_s.arg(needed).arg(label->contentsRect().width())));
    QCOMPARE(label->pos(), QPoint(152, 12));
    QCOMPARE(label->height(), labelHeight);
    QVERIFY(label->width() >= 185);
    // Nothing shares its line, so nothing else moves.
    QCOMPARE(control<QLineEdit>(*m_window, "LblEditID")->pos(), field);
    // QRect::bottom is the last row inside the rectangle: a label at y 12 and 19 high ends at 12 +
    // 19 - 1 = 30, above the button's 34.
    QVERIFY(label->geometry().bottom() < control<QPushButton>(*m_window, "BtnSend")->y());
}

bool TestWindow::atScale(qreal factor)
{
    // The variable marks the child process. Without this test a child would start a child of its
    // own, and so on without end.
    if (qEnvironmentVariableIsSet("ORNIKA_TEST_AT_SCALE"))
        return true;
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ORNIKA_TEST_AT_SCALE"_s, u"1"_s);
    // Qt reads the factor when the application object is created, so it has to be in the child's
    // environment from the start; setting it in this process would change nothing any more.
    environment.insert(u"QT_SCALE_FACTOR"_s, QString::number(factor));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // QtTest takes a function and a row as "function:tag", for example "labelFitsItsText:120 dpi
    // smoothed", so the child runs only the row that the parent is in. The tag has to be unique
    // within its function for that.
    child.start(QCoreApplication::applicationFilePath(),
                {function + u':' + QString::fromUtf8(QTest::currentDataTag())});
    // A failing QVERIFY returns without a value, which a function returning bool does not allow,
    // so the checks stand in a lambda. The failure is recorded for the current row all the same,
    // and the caller ends because atScale returns false.
    [&] {
        QVERIFY(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // The exit code is not enough: QtTest also exits with 0 when a row was skipped. The PASS
        // line shows that the function really ran through. It is compared literally, so the blanks
        // in it count.
        QVERIFY2(output.contains("PASS   : TestWindow::" + function.toLatin1()), output.constData());
    }();
    return false;
}

// At 125 % a control 27 pixels high would take 33.75 screen pixels and lose
// its bottom border: at every common scale each control starts and ends on
// whole screen pixels, as near its design place as that allows.
void TestWindow::everyControlWholeAtEveryScale_data()
{
    QTest::addColumn<int>("percent");
    for (const int percent : {100, 125, 150, 175, 200})
        QTest::addRow("%d %%", percent) << percent;
}

void TestWindow::everyControlWholeAtEveryScale()
{
    QFETCH(int, percent);
    if (!atScale(percent / 100.0))
        return;

    const qreal ratio = m_window->devicePixelRatio();
    QCOMPARE(qRound(ratio * 100), percent);
    // Name, design place in the parent, and how it takes the window's extra
    // width: 0 keeps its place, 1 widens, 2 moves right.
    const struct {
        const char *name;
        QRect design;
        int follow;
    } controls[] = {
        {"pnlTitle", {0, 0, 634, 80}, 1},       {"ImgLogo", {4, 4, 90, 72}, 0},
        {"ImgLogoText", {97, 1, 220, 78}, 0},   {"lblTitle", {346, 23, 262, 25}, 0},
        {"pnlMain", {0, 80, 634, 317}, 1},      {"LblEditIDLabel", {152, 12, 185, 19}, 0},
        {"LblEditID", {152, 34, 241, 27}, 1},   {"SGResult", {24, 80, 586, 214}, 1},
        {"BtnSend", {402, 34, 89, 27}, 2},      {"sbMain", {0, 397, 634, 23}, 1},
        {"sbPanel0", {0, 0, 130, 23}, 0},       {"sbPanel1", {130, 0, 100, 23}, 0},
        {"sbPanel2", {230, 0, 200, 23}, 0},
    };
    const int dx = m_window->width() - 634;
    // A length is whole when its product with the ratio is an integer: at 1.25, 28 gives 35 and
    // passes, 27 gives 33.75 and does not. The fuzzy comparison forgives rounding in the product,
    // 0 passes because both sides are exactly 0, and adding 0.0 gives both arguments the same
    // type.
    const auto whole = [ratio](int logical) { return qFuzzyCompare(logical * ratio, qRound(logical * ratio) + 0.0); };
    for (const auto &control : controls) {
        const QWidget *widget = m_window->findChild<QWidget *>(QString::fromLatin1(control.name));
        QVERIFY(widget);
        const QRect placed = widget->geometry();
        const QString where = u"%1 at %2,%3 %4×%5"_s.arg(QString::fromLatin1(control.name))
                                  .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height());
        QVERIFY2(whole(placed.x()) && whole(placed.y()) && whole(placed.width()) && whole(placed.height()),
                 qPrintable(where + u" is not whole at %1 %"_s.arg(percent)));
        // As near the design as whole pixels allow (every 4th design pixel
        // at 125 %): the place within half a step, the size not smaller and
        // less than a step larger.
        QRect design = control.design;
        if (control.follow == 1)
            design.setWidth(design.width() + dx);
        else if (control.follow == 2)
            design.translate(dx, 0);
        // The step is the smallest number of logical pixels that fills whole screen pixels: 1 at
        // 100 % and 200 %, 2 at 150 % (3 screen pixels), 4 at 125 % and 175 % (5 and 7 screen
        // pixels).
        const int step = percent % 50 == 0 ? (percent % 100 == 0 ? 1 : 2) : 4;
        // With step 4 the field's y of 34 may become 36, since 2 * 2 <= 4, but not 37. By the next
        // line a height of 27 may become 28; anything from 27 to 30 fits, while 26 would cut the
        // control and 31 waste a step.
        const auto isNear = [step](int at, int designed) { return qAbs(at - designed) * 2 <= step; };
        const auto fits = [step](int length, int designed) { return length >= designed && length < designed + step; };
        // The main panel's height is what the title and the status bar leave.
        const bool height = qstrcmp(control.name, "pnlMain") == 0 ? qAbs(placed.height() - design.height()) < step
                                                                   : fits(placed.height(), design.height());
        QVERIFY2(isNear(placed.x(), design.x()) && isNear(placed.y(), design.y()) && height, qPrintable(where));
        // The label may grow to the right to fit its text.
        if (qstrcmp(control.name, "LblEditIDLabel") != 0)
            QVERIFY2(fits(placed.width(), design.width()), qPrintable(where));
    }

    // The borders reach the edges: one of the last screen rows and one of
    // the last columns of the field, the button and the grid (as many as a
    // design pixel takes, rounded up) differ from the background beside
    // them.
    const QImage shot = m_window->grab().toImage();
    for (const char *name : {"LblEditID", "BtnSend", "SGResult"}) {
        const QWidget *widget = control<QWidget>(*m_window, name);
        // geometry counts from the parent, so the corner is mapped to the window, which is what
        // the screenshot shows.
        const QRect rect(widget->mapTo(m_window.get(), QPoint()), widget->size());
        // The rectangle is in logical pixels and the screenshot in screen pixels. The last column
        // is one before the scaled right end: an end at 400 becomes 500 at 125 %, so column 499 is
        // read.
        const int right = qRound((rect.x() + rect.width()) * ratio) - 1;
        const int bottom = qRound((rect.y() + rect.height()) * ratio) - 1;
        const QPoint middle = QPoint(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2) * ratio;
        // Each edge pixel is taken at the middle of its side, away from corners that may be
        // rounded. The second point is the step that leads out of the control, to the background
        // used for comparison.
        for (const auto &[edge, outside, side] : {std::tuple{QPoint(middle.x(), bottom), QPoint(0, 1), "bottom row"},
                                                  std::tuple{QPoint(right, middle.y()), QPoint(1, 0), "right column"}}) {
            const QColor beside = shot.pixelColor(edge + outside);
            QColor border = shot.pixelColor(edge);
            // Walks inwards until a pixel differs from the background by at least 24 gray levels.
            // At 100 % only the edge pixel itself is tried, at 125 % to 200 % one more behind it;
            // a border further in than that fails.
            for (int inward = 1; inward < qCeil(ratio) && qAbs(qGray(border.rgb()) - qGray(beside.rgb())) < 24; ++inward)
                border = shot.pixelColor(edge - outside * inward);
            QVERIFY2(qAbs(qGray(border.rgb()) - qGray(beside.rgb())) >= 24,
                     qPrintable(u"%1's %2 is %3, the background %4"_s.arg(QString::fromLatin1(name),
                                                                          QString::fromLatin1(side), border.name(),
                                                                          beside.name())));
        }
    }
}

void TestWindow::designFontsFallBackToSans_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("substitutes");
    const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QTest::newRow("Segoe UI") << u"Segoe UI"_s << QStringList{u"Tahoma"_s, sans};
    QTest::newRow("Tahoma") << u"Tahoma"_s << QStringList{sans};
}

void TestWindow::designFontsFallBackToSans()
{
    QFETCH(QString, family);
    QFETCH(QStringList, substitutes);
    // A family is not listed as its own substitute. On a system whose general font is Segoe UI the
    // expected list for Segoe UI shrinks to Tahoma alone.
    substitutes.removeAll(family);
    // Qt keeps family names in lower case.
    for (QString &substitute : substitutes)
        substitute = substitute.toLower();
    QCOMPARE(QFont::substitutes(family), substitutes);
}

void TestWindow::designFontsAreSmoothed_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"lblTitle", "LblEditIDLabel", "LblEditID", "SGResult", "BtnSend", "sbMain"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWindow::designFontsAreSmoothed()
{
    QFETCH(QString, name);
    const QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // The strategy is a set of flags, so the one bit is tested instead of comparing the whole
    // value.
    QVERIFY(widget->font().styleStrategy() & QFont::PreferAntialias);
}

// The design's one bold text. Asking for bold is not enough: a bold face
// whose strokes are as thin as the regular one's reports weight 700 and
// still draws regular, so the ink is compared with a regular rendering.
void TestWindow::titleIsDrawnBold()
{
    auto *title = control<QLabel>(*m_window, "lblTitle");
    QVERIFY(QFontInfo(title->font()).weight() >= QFont::Bold);
    if (QFile::exists(u"/usr/share/wine/fonts/tahoma.ttf"_s))
        QCOMPARE(QFontInfo(title->font()).family(), u"Tahoma"_s);
    // Under Wine the system's Tahoma Bold is Wine's own thin one; Windows has the real face.
    if (underWine())
        QSKIP("Wine's system font tahomabd.ttf draws regular-weight strokes");

    // This label is never shown, only grabbed. Text, colours, alignment and size are taken from
    // the title, so that the weight is the one thing that can make the two sums differ.
    QLabel regular(title->text());
    QFont font = title->font();
    font.setWeight(QFont::Normal);
    regular.setFont(font);
    regular.setPalette(title->palette());
    regular.setAlignment(title->alignment());
    regular.resize(title->size());
    const qint64 bold = ink(*title);
    const qint64 plain = ink(regular);
    // Bold has to carry more than 1.25 times the ink, written in whole numbers: for a plain sum of
    // 1000 the bold one must exceed 1250.
    QVERIFY2(bold * 4 > plain * 5, qPrintable(u"bold ink %1, regular %2"_s.arg(bold).arg(plain)));
}

void TestWindow::anchoredControlsFollowTheWindow_data()
{
    QTest::addColumn<QSize>("grow");
    QTest::newRow("wider") << QSize(200, 0);
    QTest::newRow("higher") << QSize(0, 150);
    QTest::newRow("both") << QSize(366, 280);
}

void TestWindow::anchoredControlsFollowTheWindow()
{
    QFETCH(QSize, grow);

    // For the row "higher" this asks for 634 x 570. If the frame made the window start at 648 x
    // 420, it settles at 648 x 570 and dx is 14 although the row adds no width.
    m_window->resize(QSize(634, 420) + grow);
    // Widths count from the design width even where the frame's minimum made the window start wider.
    QTRY_COMPARE(m_window->size(), (QSize(634, 420) + grow).expandedTo(startSize(*m_window)));
    const int dx = m_window->width() - 634;
    const int dy = m_window->height() - 420;
    QCOMPARE(control<QWidget>(*m_window, "lblTitle")->geometry(), QRect(346, 23, 262, 25));
    QCOMPARE(control<QWidget>(*m_window, "ImgLogoText")->geometry(), QRect(97, 1, 220, 78));
    QCOMPARE(control<QWidget>(*m_window, "pnlTitle")->geometry(), QRect(0, 0, 634 + dx, 80));
    const QWidget *label = control<QWidget>(*m_window, "LblEditIDLabel");
    QCOMPARE(label->geometry(), QRect(152, 12, std::max(185, label->sizeHint().width()), 19));
    QCOMPARE(control<QWidget>(*m_window, "LblEditID")->geometry(), QRect(152, 34, 241 + dx, 27));
    QCOMPARE(control<QWidget>(*m_window, "BtnSend")->geometry(), QRect(402 + dx, 34, 89, 27));
    QCOMPARE(control<QWidget>(*m_window, "SGResult")->geometry(), QRect(24, 80, 586 + dx, 214 + dy));
    QCOMPARE(control<QWidget>(*m_window, "sbMain")->geometry(), QRect(0, 397 + dy, 634 + dx, 23));
    // The 9-pixel gap between field and button holds.
    const QRect edit = control<QWidget>(*m_window, "LblEditID")->geometry();
    // x + width is the first column after the field. QRect::right is one less and would make the
    // gap 10.
    QCOMPARE(control<QWidget>(*m_window, "BtnSend")->x() - (edit.x() + edit.width()), 9);
    // Column widths do not follow the grid.
    const auto *grid = control<ResultGrid>(*m_window, "SGResult");
    // The grid's only column keeps its 800 pixels however wide the grid becomes, so a narrow
    // window clips a value and a wide one shows more of it.
    QCOMPARE(grid->columnWidth(0), 800);
}

void TestWindow::cannotShrinkBelowMinimumWithItsFrame()
{
    // 650 x 350 for the whole window, with whatever frame the platform draws.
    QVERIFY(m_window->frameGeometry().size() != m_window->size());
    m_window->resize(100, 100);
    // Resizing a shown window may take a round trip through the window system, so the size is
    // polled and not compared at once.
    QTRY_COMPARE(m_window->frameGeometry().size(), QSize(650, 350));
}

void TestWindow::wholeFrameCentredOnDesktop()
{
    const QRect desktop = m_window->screen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    // When the space left beside the frame is odd it cannot be halved exactly, so one pixel to
    // either side is allowed.
    QVERIFY2(qAbs(frame.center().x() - desktop.center().x()) <= 1, qPrintable(u"%1"_s.arg(frame.center().x())));
    QVERIFY2(qAbs(frame.center().y() - desktop.center().y()) <= 1, qPrintable(u"%1"_s.arg(frame.center().y())));
}

void TestWindow::tabGoesFieldGridButton()
{
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *edit = control<QLineEdit>(*m_window, "LblEditID");
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    // Each Tab goes to the widget that has the focus at that moment. Sent to a fixed widget, the
    // second one would test the same step again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(*m_window, "SGResult"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(*m_window, "BtnSend"));
}

void TestWindow::enterDoesNotCheck()
{
    auto *edit = control<QLineEdit>(*m_window, "LblEditID");
    edit->setText(u"RA1"_s);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    // That nothing happens cannot be polled for, so the test gives a wrongly started check a fixed
    // time to show itself in isChecking or at the server.
    QTest::qWait(200);
    QVERIFY(!m_window->isChecking());
    QCOMPARE(m_server->requests().size(), 0);
}

// A barcode scanner types each identifier and Enter, a key a millisecond,
// into whatever has the focus. Enter checks only with [Window] EnterChecks;
// then each scan is checked exactly as scanned, also those that arrive
// while a check runs, and the field's text is left selected for the next.
void TestWindow::scannerAtTheCounter_data()
{
    QTest::addColumn<QByteArray>("config"); // empty: no config.ini
    QTest::addColumn<bool>("enterChecks");
    QTest::addColumn<bool>("holdFirstReply");

    QTest::newRow("no config.ini") << QByteArray() << false << false;
    QTest::newRow("EnterChecks=0") << "[Window]\r\nEnterChecks=0\r\n"_ba << false << false;
    QTest::newRow("EnterChecks=yes") << "[Window]\r\nEnterChecks=yes\r\n"_ba << false << false;
    QTest::newRow("EnterChecks=1") << "[Proxy]\r\nEnable=0\r\n[Window]\r\nEnterChecks=1\r\n"_ba << true << false;
    QTest::newRow("enterchecks=0x1") << "[window]\nenterchecks=0x1\n"_ba << true << false;
    QTest::newRow("EnterChecks=1, scanning on while the first check hangs")
        << "[Window]\r\nEnterChecks=1\r\n"_ba << true << true;
}

void TestWindow::scannerAtTheCounter()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, enterChecks);
    QFETCH(bool, holdFirstReply);

    // Holds back the first reply only: held is empty for the first request and filled after it, so
    // later ones are answered at once. The stored responder is a copy and stays usable after the
    // handler has returned.
    std::vector<HttpResponder> held;
    m_server->setHandler([&held, holdFirstReply](const HttpRequest &, HttpResponder &out) {
        if (holdFirstReply && held.empty())
            held.push_back(out);
        else
            out.send(200, "OK", kJson, kShipment);
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config.ini"_s);
    // For an empty config no file is written, and the window is given a path that leads nowhere.
    if (!config.isEmpty())
        QVERIFY(writeConfig(path, config));
    // The fixture's window is destroyed first, so that it cannot be the active one and take the
    // keys.
    m_window.reset();
    TfrmMain window(m_server->origin(), path);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *edit = control<QLineEdit>(window, "LblEditID");
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);

    QStringList scans;
    // The identifiers run from RA123456700RU to RA123456719RU. With Enter that is 14 keys each and
    // 280 in all, a millisecond or more apart, so later scans can arrive while an earlier one is
    // still being checked.
    for (int i = 0; i < 20; ++i) {
        scans << u"RA%1RU"_s.arg(123456700 + i);
        scan(window.windowHandle(), scans.last());
    }
    // By now all 20 scans have been typed while the first check hangs, so the other 19 had to be
    // kept. Only the release of this one reply lets them be checked.
    if (holdFirstReply) {
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), size_t(1), 20'000);
        QVERIFY(window.isChecking());
        held.front().send(200, "OK", kJson, kShipment);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);
    QCOMPARE(QApplication::focusWidget(), edit);
    if (enterChecks)
        QCOMPARE(edit->selectedText(), scans.last());

    // The sentinel: a click checks what the field holds, after all else.
    const qsizetype byEnter = enterChecks ? scans.size() : 0;
    QTest::mouseClick(control<QPushButton>(window, "BtnSend"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), byEnter + 1, 20'000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);
    const QList<HttpRequest> requests = m_server->requests();
    for (qsizetype i = 0; i < byEnter; ++i)
        QCOMPARE(requests[i].target, (u"/tracking.php?id="_s + scans[i]).toUtf8());
    // Without Enter checking nothing selects or clears the field between scans, so they pile up in
    // it: 20 identifiers of 13 characters, 260 in one text, which the click then sends as it is.
    const QString field = enterChecks ? scans.last() : scans.join(QString());
    QCOMPARE(edit->text(), field);
    QCOMPARE(requests.last().target, (u"/tracking.php?id="_s + field).toUtf8());
    QCOMPARE(values(window), kShipmentValues);
    // After a check the focus is back in the field; with Enter checking, its
    // text is selected so that the next scan replaces it.
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->selectedText(), enterChecks ? field : QString());
    // The status bar's tooltip tells how the window was set up.
    QCOMPARE(control<QStatusBar>(window, "sbMain")->toolTip().contains(u"Enter"_s), enterChecks);
}

void TestWindow::scanWhileAnErrorIsOpen_data()
{
    QTest::addColumn<QString>("typed"); // after the failed check; Enter follows unless it ends in Esc
    QTest::addColumn<QStringList>("checked");

    QTest::newRow("a scan") << u"ORN-2016-0042"_s << QStringList{u"ORN-2016-0042"_s};
    QTest::newRow("a scan that starts with the OK button's letter") << u"OK-42"_s << QStringList{u"OK-42"_s};
    // An empty text makes scan send Enter alone, which goes to the message and starts no check.
    QTest::newRow("the clerk's Enter") << QString() << QStringList{};
    QTest::newRow("the clerk's Esc") << u"\x1b"_s << QStringList{};
}

// With Enter checking, the next parcel is often scanned before the clerk has
// read the last one's message: the scan goes to the field and is checked as
// scanned, the message closed; Enter or Esc alone only close the message.
void TestWindow::scanWhileAnErrorIsOpen()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, checked);

    m_server->setHandler([](const HttpRequest &request, HttpResponder &out) {
        // Only the identifier FAILS gets the error. In the rows that expect no further check the
        // field still holds it, so the final click fails again; just its request is compared.
        if (request.target.endsWith("=FAILS"))
            out.send(500, "Internal Server Error", {{"Content-Type"_ba, "text/html"_ba}}, "<h1>500</h1>");
        else
            out.send(200, "OK", kJson, kShipment);
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config.ini"_s);
    QVERIFY(writeConfig(path, "[Window]\r\nEnterChecks=1\r\n"_ba));
    m_window.reset();
    TfrmMain window(m_server->origin(), path);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *edit = control<QLineEdit>(window, "LblEditID");
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    scan(window.windowHandle(), u"FAILS"_s);
    QMessageBox *box = nullptr;
    // The pointer is assigned inside the polled condition, so it is looked up afresh on each try
    // and is known to be a visible box afterwards.
    QTRY_VERIFY((box = window.findChild<QMessageBox *>()) && box->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(box));

    // The scanner types into whatever has the focus: the message now.
    if (typed == u"\x1b"_s)
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape, Qt::NoModifier, 1);
    else
        scan(box->windowHandle(), typed);
    // Waits until the box is gone as a child of the window, not merely hidden.
    QTRY_VERIFY(!window.findChild<QMessageBox *>());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);
    // The window's own focus: offscreen, no window manager gives the window
    // the activation back.
    QTRY_COMPARE(window.focusWidget(), edit);
    // The sentinel: a click checks what the field holds, after all else.
    QTest::mouseClick(control<QPushButton>(window, "BtnSend"), Qt::LeftButton);
    // The two extra requests are the failed check at the start and the click at the end. For a
    // scan of ORN-2016-0042 that makes three, the last two with the same identifier.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), checked.size() + 2, 20'000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);
    const QList<HttpRequest> requests = m_server->requests();
    QCOMPARE(requests.front().target, "/tracking.php?id=FAILS"_ba);
    for (qsizetype i = 0; i < checked.size(); ++i)
        QCOMPARE(requests[i + 1].target, (u"/tracking.php?id="_s + checked[i]).toUtf8());
    // After a scan the field must hold that scan alone, not "FAILS" with the scan behind it; Enter
    // or Esc alone leave it untouched.
    const QString field = checked.isEmpty() ? u"FAILS"_s : checked.last();
    QCOMPARE(edit->text(), field);
    QCOMPARE(requests.last().target, (u"/tracking.php?id="_s + field).toUtf8());
}

void TestWindow::enterOnFocusedButtonChecks_data()
{
    QTest::addColumn<int>("key");
    // Qt has separate codes for the main Enter key (Key_Return) and the one on the number pad
    // (Key_Enter), so both get a row.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void TestWindow::enterOnFocusedButtonChecks()
{
    QFETCH(int, key);
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    control<QLineEdit>(*m_window, "LblEditID")->setText(u"RA1"_s);
    auto *button = control<QPushButton>(*m_window, "BtnSend");
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key(key));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 20'000);
    QTRY_COMPARE(values(*m_window), kShipmentValues);
}

void TestWindow::statusBarBeforeFirstCheck()
{
    QCOMPARE(control<QLabel>(*m_window, "sbPanel0")->text(), m_server->origin());
    QCOMPARE(control<QLabel>(*m_window, "sbPanel1")->text(), u"BRIMVEX Soft"_s);
    QCOMPARE(control<QLabel>(*m_window, "sbPanel2")->text(), u"Не используется Proxy"_s);
    // Built without arguments, the window takes its default address. The test only reads it from
    // the status bar and starts no check, so nothing is sent there.
    TfrmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(control<QLabel>(window, "sbPanel0")->text(), kServiceAddress.toString());
}

void TestWindow::statusPanelsSitLikeNativeOnes()
{
    auto *bar = control<QStatusBar>(*m_window, "sbMain");
    // Each panel starts where the ones before it end: 0, then 130, then 130 + 100 = 230.
    const int lefts[] = {0, 130, 230};
    const int widths[] = {130, 100, 200};
    for (int i = 0; i < 3; ++i) {
        const QWidget *panel = control<QLabel>(*m_window, qPrintable(u"sbPanel%1"_s.arg(i)));
        QCOMPARE(panel->mapTo(bar, QPoint(0, 0)).x(), lefts[i]);
        QCOMPARE(panel->width(), widths[i]);
    }
    // A divider on the last pixel column of panels 0 and 1, and none inside them.
    const QImage shot = bar->grab().toImage();
    const int y = bar->height() / 2;
    // Column 120 is inside panel 0 and stands for the plain background. The dividers are at 130 -
    // 1 = 129 and 230 - 1 = 229; the columns compared around 129 show that the line is a single
    // pixel and that panel 1 does not start with a second one.
    const QColor background = shot.pixelColor(120, y);
    QVERIFY(shot.pixelColor(129, y) != background);
    QVERIFY(shot.pixelColor(229, y) != background);
    QCOMPARE(shot.pixelColor(128, y), background);
    QCOMPARE(shot.pixelColor(131, y), background);
}

void TestWindow::gridShowsLabelsAndEmptyValues()
{
    // The labels are in the grid's vertical header, so a value is in column 0 here but in column 1
    // of ResultTable. The header's 130 and the column's 800 match the two widths that ResultTable
    // gives.
    const auto *grid = control<ResultGrid>(*m_window, "SGResult");
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->verticalHeader()->width(), 130);
    QCOMPARE(grid->columnWidth(0), 800);
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(grid->rowHeight(row), 32);
        QCOMPARE(grid->verticalHeaderItem(row)->text(), kShipmentLabels[row].toString());
        QCOMPARE(grid->item(row, 0)->text(), QString());
    }
}

void TestWindow::valuesCannotBeEdited_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("typing") << u"typing"_s;
    QTest::newRow("F2") << u"F2"_s;
    QTest::newRow("double-click") << u"double-click"_s;
}

void TestWindow::valuesCannotBeEdited()
{
    QFETCH(QString, gesture);
    check(*m_window, u"RA1"_s);
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    grid->setFocus();
    grid->setCurrentCell(0, 0);
    // The column is 800 wide, so its centre is near x 400. That is still in view: the 586-pixel
    // grid leaves about 456 beside its 130-pixel header.
    const QPoint cell = grid->visualItemRect(grid->item(0, 0)).center();
    if (gesture == u"typing"_s) {
        QTest::keyClicks(grid, u"XYZ"_s);
        QTest::keyClick(grid, Qt::Key_Return);
    } else if (gesture == u"F2"_s) {
        QTest::keyClick(grid, Qt::Key_F2);
        // An editor opened by F2 would take the focus. Sending the keys to the focus widget makes
        // them land in such an editor, where they would change the value; sent to the grid they
        // could miss it.
        QTest::keyClicks(QApplication::focusWidget(), u"XYZ"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QTest::keyClicks(QApplication::focusWidget(), u"XYZ"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QCOMPARE(QApplication::focusWidget(), grid);
    // The focus alone does not prove it: an editor could be left open inside the grid, and this
    // looks for one.
    QVERIFY(!grid->findChild<QLineEdit *>());
    QCOMPARE(grid->item(0, 0)->text(), u"RA1"_s);
    QCOMPARE(values(*m_window), kShipmentValues);
}

void TestWindow::longValueClippedWithoutScrollBar()
{
    // Three hundred letters in the grid's 15-pixel font need far more than the roughly 456 pixels
    // that can be seen, so the text has to be cut off.
    const QString longStatus(300, u'Ж');
    m_server->setHandler([longStatus](const HttpRequest &, HttpResponder &out) {
        // The two raw strings enclose the status: the first ends with the value's opening quote,
        // the second begins with its closing one, and together they make
        // {"invoice":"RA1","status":"ЖЖЖ…"}.
        out.send(200, "OK", kJson, R"({"invoice":"RA1","status":")" + longStatus.toUtf8() + R"("})");
    });
    check(*m_window, u"RA1"_s);
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    QCOMPARE(grid->item(4, 0)->text(), longStatus);
    QVERIFY(!grid->horizontalScrollBar()->isVisible());
    QVERIFY(!grid->verticalScrollBar()->isVisible());
    // The value starts at the cell's left edge and runs on past the grid's
    // right edge: the last visible pixel column of its row still holds text.
    const QRect cell = grid->visualItemRect(grid->item(4, 0));
    QCOMPARE(cell.x(), 0);
    QVERIFY(cell.right() > grid->viewport()->width());
    const QImage shot = grid->viewport()->grab().toImage();
    // Taken two rows below the top of the cell, above the letters, in the same column that is
    // searched next.
    const QColor background = shot.pixelColor(grid->viewport()->width() - 1, cell.top() + 2);
    bool inked = false;
    for (int y = cell.top() + 1; y < cell.bottom() && !inked; ++y)
        inked = shot.pixelColor(grid->viewport()->width() - 1, y) != background;
    QVERIFY(inked);
}

void TestWindow::valueColumnNeverScrollsSideways_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("horizontal wheel") << u"horizontal wheel"_s;
    QTest::newRow("Alt+wheel") << u"Alt+wheel"_s;
    QTest::newRow("drag past the right edge") << u"drag"_s;
    QTest::newRow("keyboard to the cell") << u"keyboard"_s;
}

void TestWindow::valueColumnNeverScrollsSideways()
{
    QFETCH(QString, gesture);
    check(*m_window, u"RA1"_s);
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    QWidget *viewport = grid->viewport();
    const QPoint inside = grid->visualItemRect(grid->item(1, 0)).topLeft() + QPoint(40, 10);
    if (gesture == u"horizontal wheel"_s || gesture == u"Alt+wheel"_s) {
        const bool alt = gesture == u"Alt+wheel"_s;
        for (int i = 0; i < 10; ++i) {
            // One notch of a wheel is 120 units. The plain row turns it sideways by itself; the
            // other turns it downwards with Alt held. Ten notches in a row would leave a visible
            // offset if the view followed even a part of them.
            QWheelEvent wheel(inside, viewport->mapToGlobal(inside), QPoint(), alt ? QPoint(0, -120) : QPoint(-120, 0),
                              Qt::NoButton, alt ? Qt::AltModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
    } else if (gesture == u"drag"_s) {
        // The grid's timers: a drag past the edge starts the view's
        // auto-scroll timer, which stops itself at the first tick that finds
        // nothing left to scroll, and scrolls on each tick until then.
        const auto timers = [grid] {
            QList<int> ids;
            for (const auto &timer : QAbstractEventDispatcher::instance()->registeredTimers(grid))
                ids.append(timer.timerId);
            return ids;
        };
        QTest::mousePress(viewport, Qt::LeftButton, {}, inside);
        // Taken after the press, so that a timer started by the press itself is not mistaken for
        // the auto-scroll timer.
        const QList<int> before = timers();
        const QPoint outside(viewport->width() + 40, inside.y());
        QMouseEvent move(QEvent::MouseMove, outside, viewport->mapToGlobal(outside), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QList<int> autoScroll = timers();
        autoScroll.removeIf([&](int id) { return before.contains(id); });
        // With an empty list none_of would be true at once, and the test would pass without any
        // auto-scroll having been tried.
        QVERIFY(!autoScroll.isEmpty());
        QTRY_VERIFY(std::none_of(autoScroll.cbegin(), autoScroll.cend(),
                                 [&](int id) { return timers().contains(id); }));
        // The button is released only after the timer has stopped, because a release would end the
        // auto-scroll early and hide an offset it was about to cause.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, outside);
    } else {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_End);
        QTest::keyClick(grid, Qt::Key_Home);
        // Asks outright for a scroll. Centring a cell 800 wide in about 456 visible pixels calls
        // for an offset of about (800 - 456) / 2 = 172, which the grid must not take over.
        grid->scrollTo(grid->model()->index(1, 0), QAbstractItemView::PositionAtCenter);
    }
    // Both are compared because a scroll bar that is not shown still has a value; the cell's x
    // tells where the column is really drawn.
    QCOMPARE(grid->horizontalScrollBar()->value(), 0);
    QCOMPARE(grid->visualItemRect(grid->item(1, 0)).x(), 0);
    // The next check does not bring back an offset either.
    check(*m_window, u"RA1"_s);
    QCOMPARE(grid->visualItemRect(grid->item(1, 0)).x(), 0);
}

void TestWindow::controlsHaveAccessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<bool>("described");

    QTest::newRow("field") << u"LblEditID"_s << int(QAccessible::EditableText) << u"Введите идентификатор:"_s << true;
    QTest::newRow("button") << u"BtnSend"_s << int(QAccessible::Button) << u"Проверить"_s << true;
    QTest::newRow("grid") << u"SGResult"_s << int(QAccessible::Table) << u"Результат проверки"_s << true;
    QTest::newRow("panel 1") << u"sbPanel1"_s << int(QAccessible::StaticText) << u"BRIMVEX Soft"_s << false;
    QTest::newRow("panel 2") << u"sbPanel2"_s << int(QAccessible::StaticText) << u"Не используется Proxy"_s << false;
    QTest::newRow("title") << u"lblTitle"_s << int(QAccessible::StaticText) << u"Отслеживание заказов "_s << false;
    QTest::newRow("emblem") << u"ImgLogo"_s << int(QAccessible::Client) << u"Эмблема почтовой службы ОРНИКА"_s << false;
    QTest::newRow("wordmark") << u"ImgLogoText"_s << int(QAccessible::Client) << u"ОРНИКА"_s << false;
    QTest::newRow("status bar") << u"sbMain"_s << int(QAccessible::StatusBar) << u"Строка состояния"_s << false;
}

void TestWindow::controlsHaveAccessibleNames()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, accessibleName);
    QFETCH(bool, described);

    QAccessibleInterface *iface = accessible(control<QWidget>(*m_window, qPrintable(name)));
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), accessibleName);
    // Compares two booleans, so a row with false fails as soon as the control has any description;
    // the wording itself is not checked here.
    QCOMPARE(!iface->text(QAccessible::Description).isEmpty(), described);
    // The label keeps its text exactly; no mnemonic was added to name the field.
    QCOMPARE(control<QLabel>(*m_window, "LblEditIDLabel")->text(), u"Введите идентификатор:"_s);
    // The address panel is read as the address itself.
    QCOMPARE(accessible(control<QWidget>(*m_window, "sbPanel0"))->text(QAccessible::Name), m_server->origin());
}

void TestWindow::gridRowsReadAsLabelAndValue()
{
    // The reply leaves out three members. Their rows stay empty and have to be read as "пусто", so
    // that a listener can tell an empty value from a missing announcement.
    m_server->setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", kJson, R"({"invoice":"RA123456789RU","status":"Доставлено"})");
    });
    QAccessibleInterface *grid = accessible(control<QWidget>(*m_window, "SGResult"));
    QAccessibleTableInterface *table = grid->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 5);
    // Read before the first check as well, when the labels are there and no row has a value yet.
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), u"Номер: пусто"_s);

    check(*m_window, u"RA123456789RU"_s);
    const QStringList expected{u"Номер: RA123456789RU"_s, u"Дата отправки: пусто"_s, u"Отправитель: пусто"_s,
                               u"Получатель: пусто"_s, u"Статус: Доставлено"_s};
    for (int row = 0; row < 5; ++row) {
        QAccessibleInterface *cell = table->cellAt(row, 0);
        QVERIFY(cell);
        QCOMPARE(cell->role(), QAccessible::Cell);
        QCOMPARE(cell->text(QAccessible::Name), expected[row]);
        // The row header carries the label alone, as the fixed column shows it.
        QCOMPARE(headerText(cell->tableCellInterface()->rowHeaderCells()), kShipmentLabels[row].toString());
        QCOMPARE(headerText(cell->tableCellInterface()->columnHeaderCells()), u"Значение"_s);
    }
}

void TestWindow::busyCheckIsAnnounced()
{
    // A silent server leaves the request unanswered, so the check keeps running until the test
    // cancels it and its state can be looked at without hurry.
    m_server->setSilent(true);
    auto *button = control<QPushButton>(*m_window, "BtnSend");
    QAccessibleInterface *iface = accessible(button);
    // Kept so that the end of the test can show that cancelling brings the same description back.
    const QString idle = iface->text(QAccessible::Description);
    QVERIFY(!iface->state().disabled);

    control<QLineEdit>(*m_window, "LblEditID")->setText(u"RA1"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_window->isChecking());
    const QString busy = iface->text(QAccessible::Description);
    QVERIFY2(busy.contains(u"Идёт проверка"_s) && busy.contains(u"Esc"_s), qPrintable(busy));
    QVERIFY(iface->state().disabled);
    // Where the focus went (the grid), the screen reader hears it as well.
    QVERIFY(QApplication::focusWidget());
    const QString focused = accessible(QApplication::focusWidget())->text(QAccessible::Description);
    QVERIFY2(focused.contains(u"Идёт проверка"_s) && focused.contains(u"Esc"_s), qPrintable(focused));

    // If no widget has the focus, the key goes to the window itself, so that Esc is sent in either
    // case.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isChecking());
    QCOMPARE(iface->text(QAccessible::Description), idle);
    QVERIFY(!iface->state().disabled);
    QVERIFY(!accessible(control<QWidget>(*m_window, "SGResult"))->text(QAccessible::Description).contains(u"Идёт"_s));
}

void TestWindow::errorBoxTextIsRead()
{
    m_server->setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(500, "Internal Server Error", {{"Content-Type", "text/html"}}, "<h1>oops</h1>");
    });
    check(*m_window, u"RA1"_s);
    const QList<QMessageBox *> boxes = errorBoxes(*m_window);
    QCOMPARE(boxes.size(), 1);
    QAccessibleInterface *box = accessible(boxes[0]);
    QCOMPARE(box->role(), QAccessible::AlertMessage);
    const QString message = u"Ответ сервиса не является объектом JSON (код ответа HTTP: 500)."_s;
    QString heard;
    // The test does not fix which of the three properties carries the message, only that one of
    // them does. The line feeds between them keep a match from running across two.
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        heard += box->text(t) + u'\n';
    QVERIFY2(heard.contains(message), qPrintable(heard));
}

void TestWindow::keyboardOnlyCheckCopyAndCancel()
{
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *edit = control<QLineEdit>(*m_window, "LblEditID");
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    // Type, Tab to the grid, Tab to the button, Space: a check.
    QTest::keyClicks(edit, u"RA1"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(*m_window, "BtnSend"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(values(*m_window), kShipmentValues, 20'000);

    // Shift+Tab back to the grid, pick the status row with the arrows, Ctrl+C.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    // The check has put the focus back into the field, the first of the three stops. Going
    // backwards from there wraps round to the button, and only the second step reaches the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    QCOMPARE(QApplication::focusWidget(), grid);
    // Four steps lead from row 0 to row 4, the status.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(grid, Qt::Key_Down);
    // Emptied first, so that the text found afterwards can only come from this Ctrl+C.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Доставлено"_s);

    // A check that hangs: Esc from wherever the focus went ends it.
    m_server->setSilent(true);
    edit->setFocus();
    // The same way as before, from the field over the grid to the button; Return is used this time
    // where the first check used Space.
    QTest::keyClick(edit, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(m_window->isChecking());
    QVERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isChecking());
    // Cancelling is the user's own wish and no failure, so no message may follow.
    QVERIFY(errorBoxes(*m_window).isEmpty());
}

void TestWindow::clickFillsTable()
{
    check(*m_window, u"RA1"_s);
    QCOMPARE(values(*m_window), kShipmentValues);
    const auto *grid = control<ResultGrid>(*m_window, "SGResult");
    QCOMPARE(grid->item(4, 0)->text(), u"Доставлено"_s);
    QCOMPARE(grid->verticalHeaderItem(4)->text(), u"Статус"_s);
    QCOMPARE(m_server->requests().at(0).target, "/tracking.php?id=RA1"_ba);
    QVERIFY(errorBoxes(*m_window).isEmpty());
    QVERIFY(control<QLineEdit>(*m_window, "LblEditID")->isEnabled());
}

void TestWindow::failedCheckShowsOneErrorBoxAndKeepsTable()
{
    check(*m_window, u"RA1"_s);
    m_server->setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(500, "Internal Server Error", {{"Content-Type", "text/html"}}, "<h1>oops</h1>");
    });
    // The table already holds RA1, so the failed check for RA2 has something it could wrongly
    // clear or overwrite.
    check(*m_window, u"RA2"_s);

    const QList<QMessageBox *> boxes = errorBoxes(*m_window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->icon(), QMessageBox::Critical);
    QCOMPARE(boxes[0]->windowTitle(), u"Почтовая служба ОРНИКА"_s);
    QCOMPARE(boxes[0]->text(), u"Ответ сервиса не является объектом JSON (код ответа HTTP: 500)."_s);
    QCOMPARE(boxes[0]->standardButtons(), QMessageBox::Ok);
    QCOMPARE(values(*m_window), kShipmentValues);

    // The window stays usable: close the box and check again.
    boxes[0]->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(errorBoxes(*m_window).isEmpty());
    m_server->setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", kJson, R"({"invoice":"RA3"})");
    });
    check(*m_window, u"RA3"_s);
    // The reply has the number alone. The other four rows must become empty; "Доставлено" left
    // over from RA1 would be read as RA3's status.
    QCOMPARE(values(*m_window), (QStringList{u"RA3"_s, {}, {}, {}, {}}));
}

void TestWindow::runningCheckDisablesInputAndEscCancels()
{
    m_server->setSilent(true);
    auto *edit = control<QLineEdit>(*m_window, "LblEditID");
    auto *button = control<QPushButton>(*m_window, "BtnSend");
    edit->setText(u"RA1"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_window->isChecking());
    QVERIFY(!edit->isEnabled());
    QVERIFY(!button->isEnabled());
    QCOMPARE(m_window->cursor().shape(), Qt::WaitCursor);
    // A second click cannot start another check.
    m_window->BtnSendClick();
    QTRY_COMPARE(m_server->connectionCount(), 1);

    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isChecking());
    QVERIFY(edit->isEnabled());
    QVERIFY(button->isEnabled());
    QCOMPARE(m_window->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(errorBoxes(*m_window).isEmpty());
    // The server never answered and no check came before, so all five values are still empty
    // strings.
    QCOMPARE(values(*m_window), QStringList(5, QString()));
}

void TestWindow::closingAbortsRunningCheck()
{
    m_server->setSilent(true);
    control<QLineEdit>(*m_window, "LblEditID")->setText(u"RA1"_s);
    m_window->BtnSendClick();
    QVERIFY(m_window->isChecking());
    m_window->close();
    // Compared without polling: the check has to be over by the time close returns. The window
    // object itself still exists then, as closing only hides it, and can be asked.
    QVERIFY(!m_window->isChecking());
    QVERIFY(errorBoxes(*m_window).isEmpty());
}

void TestWindow::proxyFromConfigFile()
{
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, kShipment); });
    QTemporaryDir dir;
    QFile config(dir.filePath(u"config.ini"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Section and key names in lower case, blanks around the equals sign and CRLF line ends must
    // be read just like the plain spelling in other tests.
    config.write("[proxy]\r\nenable=1\r\nHost = 127.0.0.1\r\nPort=" + QByteArray::number(proxy.port()) + "\r\n");
    // Closing writes out what is still buffered; otherwise the window could read an empty or cut
    // file.
    config.close();

    TfrmMain window(TfrmMain::defaultServiceAddress(), config.fileName());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(control<QLabel>(window, "sbPanel2")->text(), u"Используется Proxy"_s);
    QCOMPARE(control<QLabel>(window, "sbPanel0")->text(), kServiceAddress.toString());
    check(window, u"RA1"_s);
    QCOMPARE(values(window), kShipmentValues);
    QCOMPARE(proxy.requests().size(), 1);
    // A client puts the full address into the request line only when it talks to a proxy; asked
    // directly, a server sees "/tracking.php?id=RA1", as in clickFillsTable. The full form shows
    // that the request was meant to be passed on.
    QCOMPARE(proxy.requests().at(0).target, (kServiceAddress.toString() + u"/tracking.php?id=RA1"_s).toUtf8());

    // Hovering the proxy state says where requests go.
    QLabel *state = control<QLabel>(window, "sbPanel2");
    // The event is sent by hand in place of resting the mouse and waiting for the tooltip delay.
    // The text is read after it, in case the label is filled only then.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), state->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(state, &hover);
    QCOMPARE(state->toolTip(), u"Запросы идут через прокси-сервер из config.ini: 127.0.0.1:%1"_s.arg(proxy.port()));
}

void TestWindow::copiesSelectedRows()
{
    check(*m_window, u"RA1"_s);
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    grid->selectRow(0);
    // Select adds to the selection that selectRow made, where ClearAndSelect would replace it. Row
    // 4 is added to row 0, so two rows are copied, with their labels.
    grid->selectionModel()->select(grid->model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // value gives null for a list without actions, which the next line reports as a failure before
    // the pointer is used.
    QAction *copy = grid->actions().value(0);
    QVERIFY(copy);
    QCOMPARE(copy->text(), u"Копировать"_s);
    QCOMPARE(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    QCOMPARE(copy->shortcuts(), QKeySequence::keyBindings(QKeySequence::Copy));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Номер\tRA1"_s + kLineEnd + u"Статус\tДоставлено"_s + kLineEnd);
}

// Ctrl+C, Ctrl+Insert and the context menu's «Копировать» copy the same:
// one row's value alone, several rows with their labels.
void TestWindow::everyCopyGivesTheSelectedValues_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QList<int>>("rows"); // empty: the whole table, with Ctrl+A
    QTest::addColumn<QString>("expected");

    QString whole;
    for (int row = 0; row < ResultTable::kRowCount; ++row)
        whole += kShipmentLabels[row].toString() + u'\t' + kShipmentValues[row] + kLineEnd;
    for (const char *gesture : {"Ctrl+C", "Ctrl+Insert", "context menu"}) {
        QTest::addRow("%s, the number", gesture) << QString::fromLatin1(gesture) << QList<int>{0} << u"RA1"_s;
        QTest::addRow("%s, the status", gesture) << QString::fromLatin1(gesture) << QList<int>{4} << u"Доставлено"_s;
        // Row 4 is clicked before row 0, but the text has row 0 first: the order of the clicks
        // must not show in what is copied.
        QTest::addRow("%s, two rows", gesture)
            << QString::fromLatin1(gesture) << QList<int>{4, 0}
            << u"Номер\tRA1"_s + kLineEnd + u"Статус\tДоставлено"_s + kLineEnd;
        QTest::addRow("%s, the whole table", gesture) << QString::fromLatin1(gesture) << QList<int>{} << whole;
    }
}

void TestWindow::everyCopyGivesTheSelectedValues()
{
    QFETCH(QString, gesture);
    QFETCH(QList<int>, rows);
    QFETCH(QString, expected);

    check(*m_window, u"RA1"_s);
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *grid = control<ResultGrid>(*m_window, "SGResult");
    grid->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), grid);
    // Picked as a user picks them: a click, Ctrl+click for more, Ctrl+A.
    if (rows.isEmpty())
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    // The first click has no modifier and replaces any earlier selection; those after it hold Ctrl
    // and add a row. For an empty list the loop does nothing, as Ctrl+A has already selected the
    // table.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QPoint cell = grid->visualItemRect(grid->item(rows[i], 0)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, cell);
    }
    // Tested before copying, so that a click that missed its row is not taken for an error in the
    // copied text.
    QCOMPARE(grid->selectionModel()->selectedRows().size(), rows.isEmpty() ? ResultTable::kRowCount : rows.size());

    // If the gesture copies nothing, this text stays on the clipboard and the comparison at the
    // end fails.
    QGuiApplication::clipboard()->setText(u"before"_s);
    if (gesture == u"Ctrl+C"_s) {
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    } else if (gesture == u"Ctrl+Insert"_s) {
        QTest::keyClick(grid, Qt::Key_Insert, Qt::ControlModifier);
    } else {
        // The menu key; the menu's first item, chosen with the arrows.
        QTimer::singleShot(0, grid, [] {
            QWidget *menu = QApplication::activePopupWidget();
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const QPoint inside = grid->visualItemRect(grid->item(4, 0)).center();
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, inside, grid->viewport()->mapToGlobal(inside));
        // The menu runs an event loop of its own, and this call returns only when it has closed.
        // The keys therefore had to be queued beforehand: the timer fires inside that loop, where
        // the menu is the active popup. Sent after this line they would come too late, and the
        // test would hang.
        QApplication::sendEvent(grid->viewport(), &menuKey);
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// Every size is drawn for the icon; a request between two takes the larger
// one scaled down, and none is ever scaled up.
void TestWindow::iconHasEveryDrawnSize_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QRgb>("centre");

    // The centre pixel of each drawn size, read from its PNG.
    const auto drawn = [](int extent) {
        // Read from the resource file itself and not from the icon, so the icon cannot confirm its
        // own mistake. For 16 this is the pixel at (8, 8).
        return QImage(u":/resources/icons/app-icon-%1.png"_s.arg(extent)).pixel(extent / 2, extent / 2);
    };
    for (int extent : {16, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d", extent) << extent << extent << drawn(extent);
    // 0 marks a row without a colour to compare: the picture is scaled down from the 48 one, and
    // scaling may blend neighbouring pixels. Its size and that its centre is not transparent are
    // still checked.
    QTest::newRow("40 from 48") << 40 << 40 << QRgb(0);
    // Nothing larger than 256 is drawn, so a request for 512 gets the 256 picture unchanged, with
    // the same centre pixel.
    QTest::newRow("512 is the largest") << 512 << 256 << drawn(256);
}

void TestWindow::iconHasEveryDrawnSize()
{
    QFETCH(int, requested);
    QFETCH(int, shown);
    QFETCH(QRgb, centre);

    const QIcon icon = applicationIcon();
    QCOMPARE(icon.availableSizes(),
             (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    QCOMPARE(icon.actualSize(QSize(requested, requested)), QSize(shown, shown));
    // The ratio is given as 1.0 so that the pixmap's size is the same on any screen; on one with a
    // ratio of 2 the icon could otherwise hand out twice the pixels.
    const QPixmap pixmap = icon.pixmap(QSize(requested, requested), 1.0);
    QCOMPARE(pixmap.size(), QSize(shown, shown));
    const QImage image = pixmap.toImage();
    QVERIFY(qAlpha(image.pixel(shown / 2, shown / 2)) > 0);
    if (centre != 0)
        QCOMPARE(image.pixel(shown / 2, shown / 2), centre);
}

// The children that atScale starts enter here too. Their command line names one function and row,
// so they run that alone, with initTestCase and init before it as usual.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
