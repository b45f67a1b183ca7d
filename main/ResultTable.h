#pragma once

#include "ShipmentRows.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

// What the result grid shows: five labelled rows, labels in column 0 and the
// last check's values in column 1, and the grid's column widths. Free of any
// widget, so that the tests read it without a window.
class ResultTable final
{
public:
    static constexpr int kRowCount = int(kShipmentLabels.size());
    static constexpr int kColumnCount = 2;
    static constexpr int kDesignColumnWidth = 110;
    static constexpr std::array<int, kColumnCount> kColumnWidths = {130, 800};
    // Line ends of copied text, as the platform's programs paste them.
#ifdef Q_OS_WIN
    static constexpr QStringView kCopyLineEnd = u"\r\n";
#else
    static constexpr QStringView kCopyLineEnd = u"\n";
#endif

    // Column widths first, then the labels row by row.
    void setUp();
    void setValue(int row, const QString &text);
    void setValues(const ShipmentValues &values);

    const QString &cell(int column, int row) const { return column == 0 ? m_labels[row] : m_values[row]; }
    int columnWidth(int column) const { return m_columnWidths[column]; }

    // The given rows as "label<TAB>value" lines, in table order.
    QString rowsAsText(const QList<int> &rows) const;
    // What copying the given rows puts on the clipboard: one row's value
    // alone, to paste where an identifier or an address goes; several rows
    // as "label<TAB>value" lines, in table order, each ended by lineEnd.
    QString copiedText(const QList<int> &rows, QStringView lineEnd = kCopyLineEnd) const;

private:
    std::array<QString, kRowCount> m_labels;
    ShipmentValues m_values;
    std::array<int, kColumnCount> m_columnWidths = {kDesignColumnWidth, kDesignColumnWidth};
};
