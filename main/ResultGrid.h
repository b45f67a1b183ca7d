#pragma once

#include <QTableWidget>

class ResultTable;

// Shows a ResultTable: the labels as the grid's fixed left column (its
// vertical header, so they keep the fixed-cell look, highlight under the
// mouse and let rows be resized by dragging), the values in the one column.
class ResultGrid final : public QTableWidget
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 32;

    explicit ResultGrid(const ResultTable &table, QWidget *parent = nullptr);

    // Re-reads labels, values and column widths from the table.
    void refresh();

    // The selected rows on the clipboard: one row's value alone, several as
    // "label<TAB>value" lines (ResultTable::copiedText).
    void copySelection() const;

protected:
    void updateGeometries() override;

private:
    const ResultTable &m_table;
};
