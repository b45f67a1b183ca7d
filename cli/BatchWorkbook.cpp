#include "BatchWorkbook.h"

#include <QFile>

#include <xlsxwriter.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Excel's limits: characters in a cell, rows in a sheet.
constexpr qsizetype kMaxCellLength = 32'767;
constexpr std::uint32_t kMaxRows = 1'048'576;
// Widths in characters of the default font; a longer value stays readable in its cell.
constexpr double kMaxColumnWidth = 80;

QString cellText(const QString &text)
{
    if (text.size() <= kMaxCellLength)
        return text;
    QString clipped = text.left(kMaxCellLength);
    if (clipped.back().isHighSurrogate())
        clipped.chop(1);
    return clipped;
}

double displayWidth(const QString &text)
{
    qsizetype widest = 0;
    for (const QStringView line : QStringView(text).tokenize(u'\n'))
        widest = std::max(widest, line.size());
    return static_cast<double>(widest);
}

QString failureText(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

} // namespace

BatchWorkbook::BatchWorkbook(const QString &path)
    : m_path(path)
    , m_workbook(workbook_new(QFile::encodeName(path).constData()))
{
    if (!m_workbook) {
        m_error = u"Не удалось начать книгу «%1»."_s.arg(path);
        return;
    }
    m_sheet = workbook_add_worksheet(m_workbook, "Отправления");
    m_text = workbook_add_format(m_workbook);
    // "@": what a user types into a cell later stays text too.
    format_set_num_format(m_text, "@");
    m_header = workbook_add_format(m_workbook);
    format_set_num_format(m_header, "@");
    format_set_bold(m_header);
    writeRow(tableHeader(), m_header);
    worksheet_freeze_panes(m_sheet, 1, 0);
}

BatchWorkbook::~BatchWorkbook()
{
    close();
}

void BatchWorkbook::add(const CheckOutcome &outcome)
{
    if (m_row >= kMaxRows) {
        if (!m_error)
            m_error = u"В книге «%1» не больше %2 строк; дальнейшие проверки в неё не вошли."_s.arg(m_path)
                          .arg(kMaxRows);
        return;
    }
    writeRow(tableFields(outcome), m_text);
}

void BatchWorkbook::writeRow(const QStringList &fields, lxw_format *format)
{
    if (!m_sheet)
        return;
    for (qsizetype column = 0; column < fields.size(); ++column) {
        const QString text = cellText(fields[column]);
        const auto col = static_cast<lxw_col_t>(column);
        // Never worksheet_write(): every value is a string, never a number or a formula.
        if (text.isEmpty())
            worksheet_write_blank(m_sheet, m_row, col, format);
        else
            worksheet_write_string(m_sheet, m_row, col, text.toUtf8().constData(), format);
        auto &width = m_widths[static_cast<std::size_t>(column)];
        // Bold letters are a little wider.
        width = std::max(width, displayWidth(text) + (format == m_header ? 3 : 2));
    }
    ++m_row;
}

std::optional<QString> BatchWorkbook::close()
{
    if (!m_workbook)
        return std::exchange(m_error, std::nullopt);
    if (m_sheet && m_row > 0) {
        for (std::size_t column = 0; column < m_widths.size(); ++column)
            worksheet_set_column(m_sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                 std::min(m_widths[column], kMaxColumnWidth), m_text);
        worksheet_autofilter(m_sheet, 0, 0, m_row - 1, static_cast<lxw_col_t>(m_widths.size() - 1));
    }
    const lxw_error result = workbook_close(std::exchange(m_workbook, nullptr));
    if (result != LXW_NO_ERROR)
        return u"Не удалось записать книгу «%1» (libxlsxwriter: %2)."_s.arg(m_path, failureText(result));
    return std::exchange(m_error, std::nullopt);
}
