/*
 * Drives a ResultTable directly, with no widgets, from its blank state through setUp and setValues
 * to the text it gives for copying. Column 0 holds the labels and column 1 the values; setUp fills
 * the first and setValues the second, so the tests that compare labelled text make the calls in
 * that order on a table of their own. The copying tests name rows out of order or twice and expect
 * a row once, in table order.
 */
#include "ResultTable.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestResultTable final : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void setUpWritesWidthsAndLabels();
    void valuesChangeOnlyTheValueColumn();
    void copiesRowsAsLabelTabValue();
    void copiesOneValueOrLabelledRows_data();
    void copiesOneValueOrLabelledRows();
};

void TestResultTable::startsEmpty()
{
    const ResultTable table;
    for (int row = 0; row < ResultTable::kRowCount; ++row) {
        QCOMPARE(table.cell(0, row), QString());
        QCOMPARE(table.cell(1, row), QString());
    }
}

void TestResultTable::setUpWritesWidthsAndLabels()
{
    ResultTable table;
    table.setUp();
    QCOMPARE(table.columnWidth(0), 130);
    QCOMPARE(table.columnWidth(1), 800);
    const QStringList labels{u"Номер"_s, u"Дата отправки"_s, u"Отправитель"_s, u"Получатель"_s, u"Статус"_s};
    for (int row = 0; row < ResultTable::kRowCount; ++row) {
        QCOMPARE(table.cell(0, row), labels[row]);
        QCOMPARE(table.cell(1, row), QString());
    }
}

void TestResultTable::valuesChangeOnlyTheValueColumn()
{
    ResultTable table;
    table.setUp();
    table.setValues({u"A-1"_s, u"01.02.2016 10:00"_s, u"X"_s, u"Y"_s, u"Z"_s});
    // Three of these values are empty, and an empty one has to overwrite what the first call left:
    // cell (1, 1) goes from "01.02.2016 10:00" to an empty string.
    table.setValues({u"B-2"_s, {}, {}, {}, u"В пути"_s});
    QCOMPARE(table.cell(0, 0), u"Номер"_s);
    QCOMPARE(table.cell(1, 0), u"B-2"_s);
    QCOMPARE(table.cell(1, 1), QString()); // nothing left over from the last check
    QCOMPARE(table.cell(1, 4), u"В пути"_s);
}

void TestResultTable::copiesRowsAsLabelTabValue()
{
    ResultTable table;
    table.setUp();
    table.setValues({u"A-1"_s, u"01.02.2016"_s, u"X"_s, u"Y"_s, u"Z"_s});
    // rowsAsText ends the last line too, which is why five rows below give five line feeds, not
    // four.
    QCOMPARE(table.rowsAsText({4, 0, 4}), u"Номер\tA-1\nСтатус\tZ\n"_s);
    QCOMPARE(table.rowsAsText({}), QString());
    QCOMPARE(table.rowsAsText({0, 1, 2, 3, 4}).count(u'\n'), 5);
}

void TestResultTable::copiesOneValueOrLabelledRows_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one row: its value alone") << QList<int>{4} << u"\n"_s << u"Z"_s;
    // The number of different rows decides the form: {0, 0} counts as one and gives the bare
    // value, {4, 0} as two and gives labelled lines.
    QTest::newRow("one row named twice") << QList<int>{0, 0} << u"\r\n"_s << u"A-1"_s;
    QTest::newRow("an empty value") << QList<int>{2} << u"\n"_s << QString();
    QTest::newRow("two rows, LF") << QList<int>{4, 0} << u"\n"_s << u"Номер\tA-1\nСтатус\tZ\n"_s;
    QTest::newRow("two rows, CRLF") << QList<int>{4, 0} << u"\r\n"_s << u"Номер\tA-1\r\nСтатус\tZ\r\n"_s;
    QTest::newRow("the whole table")
        << QList<int>{0, 1, 2, 3, 4} << u"\r\n"_s
        << u"Номер\tA-1\r\nДата отправки\t01.02.2016\r\nОтправитель\t\r\nПолучатель\tY\nY2\r\nСтатус\tZ\r\n"_s;
    // lineEnd is put after rows only; the line feed inside row 3's value is not turned into CRLF.
    QTest::newRow("a line break inside a value stays") << QList<int>{3, 4} << u"\r\n"_s
                                                       << u"Получатель\tY\nY2\r\nСтатус\tZ\r\n"_s;
    QTest::newRow("nothing") << QList<int>{} << u"\n"_s << QString();
}

void TestResultTable::copiesOneValueOrLabelledRows()
{
    QFETCH(QList<int>, rows);
    QFETCH(QString, lineEnd);
    QFETCH(QString, expected);

    ResultTable table;
    table.setUp();
    table.setValues({u"A-1"_s, u"01.02.2016"_s, QString(), u"Y\nY2"_s, u"Z"_s});
    QCOMPARE(table.copiedText(rows, lineEnd), expected);
#ifdef Q_OS_WIN
    // The constant is fixed when the program is built, so a run can check just its own platform's
    // value; the rows above pass both line ends in and cover them everywhere.
    QCOMPARE(ResultTable::kCopyLineEnd, u"\r\n");
#else
    QCOMPARE(ResultTable::kCopyLineEnd, u"\n");
#endif
}

QTEST_GUILESS_MAIN(TestResultTable)
#include "tst_resulttable.moc"
