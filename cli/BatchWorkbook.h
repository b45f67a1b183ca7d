#pragma once

#include "BatchOutput.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <optional>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// A batch as an Excel workbook (libxlsxwriter): one sheet «Отправления», the
// tables' header in bold and frozen, an autofilter, and every value a text
// cell, so identifiers keep their leading zeros and digits and nothing is
// ever a formula. The file is written by close(), with the rows added so far.
class BatchWorkbook final
{
    Q_DISABLE_COPY_MOVE(BatchWorkbook)

public:
    explicit BatchWorkbook(const QString &path);
    ~BatchWorkbook();

    void add(const CheckOutcome &outcome);
    // Writes the file once; what went wrong, if anything did.
    std::optional<QString> close();

private:
    void writeRow(const QStringList &fields, lxw_format *format);

    QString m_path;
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_header = nullptr;
    lxw_format *m_text = nullptr;
    std::uint32_t m_row = 0;
    std::array<double, 7> m_widths{};
    std::optional<QString> m_error;
};
