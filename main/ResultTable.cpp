#include "ResultTable.h"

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
