#pragma once

#include "TrackingReply.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

// What the result grid shows: five labelled rows, labels in column 0 and the
// last check's values in column 1. Free of any widget, so the window, the
// command line and the tests share it.
class ResultTable final
{
public:
    static constexpr int kRowCount = 5;
    static constexpr int kColumnCount = 2;
    static constexpr int kDesignColumnWidth = 110;
    static constexpr std::array<int, kColumnCount> kColumnWidths = {130, 800};
    static constexpr std::array<QStringView, kRowCount> kLabels = {
        u"Номер", u"Дата отправки", u"Отправитель", u"Получатель", u"Статус",
    };
    static_assert(kLabels.size() == kReplyMembers.size());

    // Column widths first, then the labels row by row.
    void setUp();
    void setValue(int row, const QString &text);
    void setValues(const ShipmentValues &values);

    const QString &cell(int column, int row) const { return m_cells[column][row]; }
    int columnWidth(int column) const { return m_columnWidths[column]; }

    // The given rows as "label<TAB>value" lines, in table order.
    QString rowsAsText(const QList<int> &rows) const;

private:
    std::array<std::array<QString, kRowCount>, kColumnCount> m_cells;
    std::array<int, kColumnCount> m_columnWidths = {kDesignColumnWidth, kDesignColumnWidth};
};
