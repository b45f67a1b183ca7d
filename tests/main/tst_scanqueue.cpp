/*
 * Plays the events at a counter against a ScanQueue and compares the order in which checks start,
 * with no window or network. The test itself keeps what the window would know, whether a check
 * runs and which ones were started, while the queue keeps the scans that came too early. enter
 * decides about a new scan, next hands out the oldest waiting one, and clear drops them. A second
 * test asks typesIntoField which keys pressed over an open message belong to the field.
 */
#include "ScanQueue.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestScanQueue final : public QObject
{
    Q_OBJECT

private slots:
    void scansAreCheckedInOrder_data();
    void scansAreCheckedInOrder();
    void keysWhileAMessageIsOpen_data();
    void keysWhileAMessageIsOpen();
};

void TestScanQueue::scansAreCheckedInOrder_data()
{
    // What happens at the counter, in order: an identifier is a scan (its
    // text and Enter); "done" a check that ended well, "failed" one whose
    // error box is open, "closed" that box closed; "esc" Esc pressed, which
    // cancels the check that runs.
    QTest::addColumn<bool>("enterChecks");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("checked");

    QTest::newRow("off: Enter checks nothing") << false << QStringList{u"A"_s, u"B"_s} << QStringList{};
    QTest::newRow("each scan after the last check") << true << QStringList{u"A"_s, u"done"_s, u"B"_s, u"done"_s}
                                                    << QStringList{u"A"_s, u"B"_s};
    // A starts at once while B and C wait. The first "done" starts B, D then joins behind C, the
    // next two start C and D, and the fourth finds nothing waiting.
    QTest::newRow("scans during a check wait for it")
        << true << QStringList{u"A"_s, u"B"_s, u"C"_s, u"done"_s, u"D"_s, u"done"_s, u"done"_s, u"done"_s}
        << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s};
    // Equal identifiers are not merged: the second A waits like any other scan.
    QTest::newRow("Enter twice checks twice") << true << QStringList{u"A"_s, u"A"_s, u"done"_s, u"done"_s}
                                              << QStringList{u"A"_s, u"A"_s};
    QTest::newRow("Esc drops the waiting scans")
        << true << QStringList{u"A"_s, u"B"_s, u"C"_s, u"esc"_s, u"D"_s, u"done"_s} << QStringList{u"A"_s, u"D"_s};
    // C arrives when no check runs, but B is still waiting behind the error box. Checking C at
    // once would let it overtake B, so it has to wait as well.
    QTest::newRow("an error box holds them in order")
        << true << QStringList{u"A"_s, u"B"_s, u"failed"_s, u"C"_s, u"closed"_s, u"done"_s, u"done"_s}
        << QStringList{u"A"_s, u"B"_s, u"C"_s};
}

void TestScanQueue::scansAreCheckedInOrder()
{
    QFETCH(bool, enterChecks);
    QFETCH(QStringList, events);
    QFETCH(QStringList, checked);

    ScanQueue scans;
    scans.setEnterChecks(enterChecks);
    QCOMPARE(scans.enterChecks(), enterChecks);
    QStringList started;
    bool running = false;
    const auto startNext = [&] {
        // next gives an empty optional when nothing waits, so the result of this lambda is at the
        // same time the new value of running.
        if (const std::optional<QString> next = scans.next()) {
            started << *next;
            return true;
        }
        return false;
    };
    for (const QString &event : std::as_const(events)) {
        if (event == u"done"_s) {
            QVERIFY(running);
            running = startNext();
        } else if (event == u"failed"_s) {
            QVERIFY(running);
            // Unlike "done", a failure starts nothing: the waiting scans stay where they are until
            // "closed" asks for the next one.
            running = false;
        } else if (event == u"closed"_s) {
            running = startNext();
        } else if (event == u"esc"_s) {
            // The check that runs is cancelled as well.
            scans.clear();
            running = false;
        } else {
            switch (scans.enter(event, running)) {
            case ScanQueue::Enter::Ignored:
                QVERIFY(!enterChecks);
                break;
            case ScanQueue::Enter::CheckNow:
                QVERIFY(!running);
                started << event;
                running = true;
                break;
            case ScanQueue::Enter::Waits:
                QVERIFY(running || !scans.isEmpty());
                break;
            }
        }
    }
    QCOMPARE(started, checked);
    // Without this a scan left in the queue at the end could go unnoticed in a row whose list of
    // started checks is right.
    QVERIFY(scans.isEmpty());
}

void TestScanQueue::keysWhileAMessageIsOpen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("modifiers"); // Ctrl, Alt or Meta held
    QTest::addColumn<bool>("scanBegun");
    QTest::addColumn<bool>("intoField");

    QTest::newRow("a letter") << u"O"_s << false << false << true;
    QTest::newRow("a digit, the scan going on") << u"7"_s << false << true << true;
    QTest::newRow("Cyrillic") << u"Ж"_s << false << false << true;
    // The same key goes two ways: before a scan has begun Space belongs to the message's button,
    // within one it is part of the identifier.
    QTest::newRow("Space presses the button") << u" "_s << false << false << false;
    QTest::newRow("Space inside a scan") << u" "_s << false << true << true;
    // Ctrl+C arrives with a control character as its text, so having text is not enough to send a
    // key to the field.
    QTest::newRow("Ctrl+C copies the message") << u"\x03"_s << true << false << false;
    QTest::newRow("Alt and a letter") << u"o"_s << true << false << false;
    QTest::newRow("an arrow: no text") << QString() << false << true << false;
    // Tab stays with the message even in the middle of a scan, although it has text where the
    // arrow has none.
    QTest::newRow("Tab") << u"\t"_s << false << true << false;
}

void TestScanQueue::keysWhileAMessageIsOpen()
{
    QFETCH(QString, text);
    QFETCH(bool, modifiers);
    QFETCH(bool, scanBegun);
    QFETCH(bool, intoField);

    QCOMPARE(ScanQueue::typesIntoField(text, modifiers, scanBegun), intoField);
}

QTEST_APPLESS_MAIN(TestScanQueue)
#include "tst_scanqueue.moc"
