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
    QCOMPARE(table.rowsAsText({4, 0, 4}), u"Номер\tA-1\nСтатус\tZ\n"_s);
    QCOMPARE(table.rowsAsText({}), QString());
    QCOMPARE(table.rowsAsText({0, 1, 2, 3, 4}).count(u'\n'), 5);
}

QTEST_GUILESS_MAIN(TestResultTable)
#include "tst_resulttable.moc"
