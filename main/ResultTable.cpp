#include "ResultTable.h"

#include <algorithm>

void ResultTable::setUp()
{
    m_columnWidths = kColumnWidths;
    for (int row = 0; row < kRowCount; ++row)
        m_cells[0][row] = kLabels[row].toString();
}

void ResultTable::setValue(int row, const QString &text)
{
    Q_ASSERT(row >= 0 && row < kRowCount);
    m_cells[1][row] = text;
}

void ResultTable::setValues(const ShipmentValues &values)
{
    for (int row = 0; row < kRowCount; ++row)
        setValue(row, values[row]);
}

QString ResultTable::rowsAsText(const QList<int> &rows) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QString text;
    for (int row : sorted) {
        if (row < 0 || row >= kRowCount)
            continue;
        text += m_cells[0][row] + QLatin1Char('\t') + m_cells[1][row] + QLatin1Char('\n');
    }
    return text;
}
