/*
 * Holds the labels and values behind the grid and turns chosen rows into text. cell() gives empty
 * labels until setUp() has run, while copied text takes its labels straight from kShipmentLabels.
 */
#include "ResultTable.h"

#include <algorithm>

void ResultTable::setUp()
{
    m_columnWidths = kColumnWidths;
    for (int row = 0; row < kRowCount; ++row)
        m_labels[row] = kShipmentLabels[row].toString();
}

void ResultTable::setValue(int row, const QString &text)
{
    Q_ASSERT(row >= 0 && row < kRowCount);
    m_values[row] = text;
}

void ResultTable::setValues(const ShipmentValues &values)
{
    m_values = values;
}

QString ResultTable::rowsAsText(const QList<int> &rows) const
{
    return shipmentRowsAsText(m_values, rows);
}

QString ResultTable::copiedText(const QList<int> &rows, QStringView lineEnd) const
{
    QList<int> sorted;
    for (const int row : rows) {
        if (row >= 0 && row < kRowCount)
            sorted.append(row);
    }
    std::sort(sorted.begin(), sorted.end());
    // std::unique drops only equal neighbours, hence the sort first: {3, 1, 3, 9} ends as {1, 3}.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() == 1)
        return m_values[sorted.first()];
    // With no valid row the loop adds nothing and the text stays empty.
    QString text;
    for (const int row : std::as_const(sorted)) {
        text += kShipmentLabels[row];
        text += u'\t';
        text += m_values[row];
        text += lineEnd;
    }
    return text;
}
