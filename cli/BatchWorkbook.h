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
// ever a formula. The file is written by close(), with the rows added so far,
// into a file of an ASCII name beside path, which then replaces path: the
// library opens files by their ANSI names on Windows, where a name outside
// the code page cannot be opened, and a reader never meets half a workbook.
class BatchWorkbook final
{
    Q_DISABLE_COPY_MOVE(BatchWorkbook)

public:
    explicit BatchWorkbook(const QString &path);
    ~BatchWorkbook();

    // Why the workbook cannot be written, when that shows before the batch:
    // the folder takes no new file.
    const std::optional<QString> &problem() const { return m_error; }

    void add(const CheckOutcome &outcome);
    // Writes the file once; what went wrong, if anything did.
    std::optional<QString> close();

private:
    void writeRow(const QStringList &fields, lxw_format *format);
    std::optional<QString> write();

    QString m_path;   // as given, for messages
    QString m_folder; // absolute
    QString m_target; // absolute
    QString m_part;   // the file written first, in m_folder; empty once it replaced m_target
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_header = nullptr;
    lxw_format *m_text = nullptr;
    std::uint32_t m_row = 0;
    std::array<double, 7> m_widths{};
    std::optional<QString> m_error;
};
