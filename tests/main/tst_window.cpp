#include "LoopbackHttpServer.h"
#include "Main.h"
#include "ProxyEnvironment.h"
#include "ResultGrid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const HttpHeaders kJson{{"Content-Type"_ba, "application/json; charset=utf-8"_ba}};
const QByteArray kShipment =
    R"({"invoice":"RA1","datetime":"01.02.2016 10:00","company":"ООО «Ромашка»","adress":"г. Москва","status":"Доставлено"})"_ba;
const QStringList kShipmentValues{u"RA1"_s, u"01.02.2016 10:00"_s, u"ООО «Ромашка»"_s, u"г. Москва"_s, u"Доставлено"_s};

template<typename T>
T *control(const TfrmMain &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

QStringList values(const TfrmMain &window)
{
    QStringList out;
    for (int row = 0; row < TResultTable::kRowCount; ++row)
        out << window.resultTable().cell(1, row);
    return out;
}

QList<QMessageBox *> errorBoxes(const TfrmMain &window)
{
    QList<QMessageBox *> boxes;
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        if (box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class TestWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAtDesignSize_data();
    void controlsAtDesignSize();
    void anchoredControlsFollowTheWindow_data();
    void anchoredControlsFollowTheWindow();
    void cannotShrinkBelowMinimum();
    void tabGoesFieldGridButton();
    void enterDoesNotCheck();
    void statusBarBeforeFirstCheck();
    void gridAfterFirstShow();
    void clickFillsTable();
    void failedCheckShowsOneErrorBoxAndKeepsTable();
    void runningCheckDisablesInputAndEscCancels();
    void closingAbortsRunningCheck();
    void proxyFromConfigFile();
    void copiesSelectedRows();

private:
    void check(TfrmMain &window, const QString &identifier);

    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<TfrmMain> m_window;
};

void TestWindow::initTestCase()
{
    scrubProxyEnvironment();
    QApplication::setApplicationDisplayName(u"Почтовая служба ОРНИКА"_s);
    QVERIFY(m_dir.isValid());
}

void TestWindow::init()
{
    m_server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(m_server->listen());
    m_server->setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, kShipment); });
    // A config path with no file behind it: no proxy.
    m_window = std::make_unique<TfrmMain>(m_server->origin(), m_dir.filePath(u"none/config.ini"_s));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindow::cleanup()
{
    m_window.reset();
    m_server.reset();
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
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontPixels");

    QTest::newRow("pnlTitle") << u"pnlTitle"_s << QRect(0, 0, 634, 80) << QString() << 11;
    QTest::newRow("ImgLogo") << u"ImgLogo"_s << QRect(4, 4, 90, 72) << QString() << 11;
    QTest::newRow("ImgLogoText") << u"ImgLogoText"_s << QRect(97, 1, 220, 78) << QString() << 11;
    QTest::newRow("lblTitle") << u"lblTitle"_s << QRect(346, 23, 262, 25) << u"Отслеживание заказов "_s << 21;
    QTest::newRow("pnlMain") << u"pnlMain"_s << QRect(0, 80, 634, 317) << QString() << 16;
    QTest::newRow("LblEditID label") << u"LblEditIDLabel"_s << QRect(152, 12, 185, 19) << u"Введите идентификатор:"_s << 16;
    QTest::newRow("LblEditID") << u"LblEditID"_s << QRect(152, 34, 241, 27) << QString() << 16;
    QTest::newRow("SGResult") << u"SGResult"_s << QRect(24, 80, 586, 214) << QString() << 15;
    QTest::newRow("BtnSend") << u"BtnSend"_s << QRect(402, 34, 89, 27) << u"Проверить"_s << 13;
    QTest::newRow("sbMain") << u"sbMain"_s << QRect(0, 397, 634, 23) << QString() << 11;
}

void TestWindow::controlsAtDesignSize()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, fontPixels);

    QCOMPARE(m_window->windowTitle(), u"Отслеживание заказов - Почтовая служба ОРНИКА"_s);
    QCOMPARE(m_window->size(), QSize(634, 420));
    const QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font().pixelSize(), fontPixels);
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        QCOMPARE(label->text(), text);
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        QCOMPARE(edit->text(), text);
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
    const int dx = grow.width();
    const int dy = grow.height();

    m_window->resize(QSize(634, 420) + grow);
    QTRY_COMPARE(m_window->size(), QSize(634, 420) + grow);
    QCOMPARE(control<QWidget>(*m_window, "lblTitle")->geometry(), QRect(346, 23, 262, 25));
    QCOMPARE(control<QWidget>(*m_window, "ImgLogoText")->geometry(), QRect(97, 1, 220, 78));
    QCOMPARE(control<QWidget>(*m_window, "pnlTitle")->geometry(), QRect(0, 0, 634 + dx, 80));
    QCOMPARE(control<QWidget>(*m_window, "LblEditIDLabel")->geometry(), QRect(152, 12, 185, 19));
    QCOMPARE(control<QWidget>(*m_window, "LblEditID")->geometry(), QRect(152, 34, 241 + dx, 27));
    QCOMPARE(control<QWidget>(*m_window, "BtnSend")->geometry(), QRect(402 + dx, 34, 89, 27));
    QCOMPARE(control<QWidget>(*m_window, "SGResult")->geometry(), QRect(24, 80, 586 + dx, 214 + dy));
    QCOMPARE(control<QWidget>(*m_window, "sbMain")->geometry(), QRect(0, 397 + dy, 634 + dx, 23));
    // The 9-pixel gap between field and button holds.
    const QRect edit = control<QWidget>(*m_window, "LblEditID")->geometry();
    QCOMPARE(control<QWidget>(*m_window, "BtnSend")->x() - (edit.x() + edit.width()), 9);
    // Column widths do not follow the grid.
    const auto *grid = control<TResultGrid>(*m_window, "SGResult");
    QCOMPARE(grid->columnWidth(0), 800);
}

void TestWindow::cannotShrinkBelowMinimum()
{
    // 650 x 350 for the whole window, frame included: the client area of a
    // standard frame is 16 narrower and 39 lower.
    QCOMPARE(m_window->minimumSize(), QSize(634, 311));
    m_window->resize(100, 100);
    QTRY_COMPARE(m_window->size(), QSize(634, 311));
}

void TestWindow::tabGoesFieldGridButton()
{
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *edit = control<QLineEdit>(*m_window, "LblEditID");
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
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
    QTest::qWait(200);
    QVERIFY(!m_window->isChecking());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestWindow::statusBarBeforeFirstCheck()
{
    QCOMPARE(control<QLabel>(*m_window, "sbPanel0")->text(), m_server->origin());
    QCOMPARE(control<QLabel>(*m_window, "sbPanel1")->text(), u"BRIMVEX Soft"_s);
    QCOMPARE(control<QLabel>(*m_window, "sbPanel2")->text(), u"Не используется Proxy"_s);
    QCOMPARE(control<QLabel>(*m_window, "sbPanel0")->width(), 130);
    QCOMPARE(control<QLabel>(*m_window, "sbPanel1")->width(), 100);
    QCOMPARE(control<QLabel>(*m_window, "sbPanel2")->width(), 200);
    QCOMPARE(TfrmMain::defaultServiceAddress(), u"http://www.ornika.ru"_s);
}

void TestWindow::gridAfterFirstShow()
{
    const auto *grid = control<TResultGrid>(*m_window, "SGResult");
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->verticalHeader()->width(), 130);
    QCOMPARE(grid->columnWidth(0), 800);
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(grid->rowHeight(row), 32);
        QCOMPARE(grid->verticalHeaderItem(row)->text(), TResultTable::kLabels[row].toString());
        QCOMPARE(grid->item(row, 0)->text(), QString());
    }
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QVERIFY(grid->horizontalHeader()->isHidden());
}

void TestWindow::clickFillsTable()
{
    check(*m_window, u"RA1"_s);
    QCOMPARE(values(*m_window), kShipmentValues);
    const auto *grid = control<TResultGrid>(*m_window, "SGResult");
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
    QCOMPARE(values(*m_window), QStringList(5, QString()));
}

void TestWindow::closingAbortsRunningCheck()
{
    m_server->setSilent(true);
    control<QLineEdit>(*m_window, "LblEditID")->setText(u"RA1"_s);
    m_window->BtnSendClick();
    QVERIFY(m_window->isChecking());
    m_window->close();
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
    config.write("[proxy]\r\nenable=1\r\nHost = 127.0.0.1\r\nPort=" + QByteArray::number(proxy.port()) + "\r\n");
    config.close();

    TfrmMain window(TfrmMain::defaultServiceAddress(), config.fileName());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(control<QLabel>(window, "sbPanel2")->text(), u"Используется Proxy"_s);
    QCOMPARE(control<QLabel>(window, "sbPanel0")->text(), u"http://www.ornika.ru"_s);
    check(window, u"RA1"_s);
    QCOMPARE(values(window), kShipmentValues);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().at(0).target, "http://www.ornika.ru/tracking.php?id=RA1"_ba);

    // Hovering the proxy state says where requests go.
    QLabel *state = control<QLabel>(window, "sbPanel2");
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), state->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(state, &hover);
    QCOMPARE(state->toolTip(), u"Запросы идут через прокси-сервер из config.ini: 127.0.0.1:%1"_s.arg(proxy.port()));
}

void TestWindow::copiesSelectedRows()
{
    check(*m_window, u"RA1"_s);
    auto *grid = control<TResultGrid>(*m_window, "SGResult");
    grid->selectRow(0);
    grid->selectionModel()->select(grid->model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QAction *copy = grid->actions().value(0);
    QVERIFY(copy);
    QCOMPARE(copy->text(), u"Копировать"_s);
    QCOMPARE(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Номер\tRA1\nСтатус\tДоставлено\n"_s);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
