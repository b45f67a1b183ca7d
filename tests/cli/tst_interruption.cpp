#include "Interruption.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

// What the console handler does with each event, on a thread of its own as
// the system calls it: Windows ends the process as soon as the handler of a
// closing console, a logoff or a shutdown returns, so that handler must hold
// until the workbook is written.
class TestInterruption final : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheClosingConsoleUntilTheOutputIsWritten_data();
    void holdsTheClosingConsoleUntilTheOutputIsWritten();
};

using Event = InterruptionWatcher::ConsoleEvent;
Q_DECLARE_METATYPE(InterruptionWatcher::ConsoleEvent)

void TestInterruption::holdsTheClosingConsoleUntilTheOutputIsWritten_data()
{
    QTest::addColumn<Event>("event");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<bool>("holds");

    QTest::newRow("Ctrl+C") << Event::CtrlC << 130 << false;
    QTest::newRow("Ctrl+Break") << Event::CtrlBreak << 143 << false;
    QTest::newRow("console closed") << Event::Close << 143 << true;
    QTest::newRow("logoff") << Event::Logoff << 143 << true;
    QTest::newRow("shutdown") << Event::Shutdown << 143 << true;
}

void TestInterruption::holdsTheClosingConsoleUntilTheOutputIsWritten()
{
    QFETCH(Event, event);
    QFETCH(int, exitStatus);
    QFETCH(bool, holds);

    InterruptionWatcher watcher;
    int owed = 0;
    std::atomic<bool> written = false;
    // The output takes a while to write, as a workbook of many rows does.
    connect(&watcher, &InterruptionWatcher::interrupted, this, [&](int status) {
        owed = status;
        QTimer::singleShot(300, this, [&] {
            written = true;
            watcher.outputFinished();
        });
    });
    std::atomic<bool> returned = false;
    bool returnedBeforeWritten = false;
    std::thread handler([&] {
        InterruptionWatcher::onConsoleEvent(event);
        returnedBeforeWritten = !written;
        returned = true;
    });
    QTRY_VERIFY(written);
    QTRY_VERIFY(returned);
    handler.join();
    QCOMPARE(owed, exitStatus);
    QCOMPARE(returnedBeforeWritten, !holds);
}

QTEST_GUILESS_MAIN(TestInterruption)
#include "tst_interruption.moc"
