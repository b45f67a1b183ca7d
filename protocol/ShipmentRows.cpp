/*
 * Turns a selection of table rows into text, sorting and deduplicating a copy, so that rows {3, 0,
 * 3, 9} give the lines of 0 and 3.
 */
#include "ShipmentRows.h"

#include <algorithm>

QString shipmentRowsAsText(const ShipmentValues &values, const QList<int> &rows)
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QString text;
    for (int row : sorted) {
        if (row < 0 || row >= int(values.size()))
            continue;
        text += kShipmentLabels[row].toString() + QLatin1Char('\t') + values[row] + QLatin1Char('\n');
    }
    return text;
}
