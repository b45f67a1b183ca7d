/*
 * Builds a workbook row by row and puts it on disk in one go at the end. The constructor reserves
 * an empty part file beside the target, starts the library's workbook and writes the header; add()
 * appends rows through writeRow(), which also tracks column widths. close() sets the widths and
 * the filter and calls write(), which saves the part and renames it over the target. m_error
 * carries an early failure or a full sheet to problem() and close(), and a null m_workbook means
 * there is nothing to write.
 */
#include "BatchWorkbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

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
    // The limit counts UTF-16 units, so the cut may fall inside a surrogate pair. Dropping the
    // orphaned first half leaves 32'766 units and valid text for toUtf8().
    if (clipped.back().isHighSurrogate())
        clipped.chop(1);
    return clipped;
}

// Lines of one cell stand above each other, so the longest decides: "ab\nabcd" gives 4, an empty
// text 0.
double displayWidth(const QString &text)
{
    qsizetype widest = 0;
    for (const QStringView line : QStringView(text).tokenize(u'\n'))
        widest = std::max(widest, line.size());
    return static_cast<double>(widest);
}

QString failureReason(lxw_error error)
{
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return u"не хватило памяти"_s;
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return u"файл в этой папке не создаётся или не дописывается до конца: нет прав на запись, "
               "диск заполнен или недоступен"_s;
    default:
        return u"сбой библиотеки libxlsxwriter (код %1)"_s.arg(int(error));
    }
}

// A file of an ASCII name in folder, created empty; empty if none could be.
QString createPart(const QString &folder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString random = QString::number(QRandomGenerator::global()->generate(), 16);
        const QString name = u".ornika-track-%1.tmp"_s.arg(random.rightJustified(8, u'0'));
        QFile file(QDir(folder).filePath(name));
        // NewOnly fails on an existing file, so the name is claimed and the file created in one
        // step, and nobody's data is emptied.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        // A taken name is worth another random one. Any other failure lies with the folder and
        // would only repeat, so the loop ends.
        if (file.exists())
            continue;
        break;
    }
    return {};
}

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // The converted strings are temporaries that live until the whole expression ends, so both
    // pointers stay valid during the call.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// libxlsxwriter tells its failures on stderr itself, in English; the
// program says them in Russian instead.
class StandardErrorMuted final
{
    Q_DISABLE_COPY_MOVE(StandardErrorMuted)

public:
    StandardErrorMuted()
    {
        // Text buffered before the switch still belongs on the real standard error.
        std::fflush(stderr);
#ifdef Q_OS_WIN
        m_saved = _dup(2);
        const int sink = _open("NUL", _O_WRONLY);
        if (sink >= 0) {
            _dup2(sink, 2);
            _close(sink);
        }
#else
        m_saved = dup(2);
        const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink >= 0) {
            dup2(sink, 2);
            ::close(sink);
        }
#endif
    }
    ~StandardErrorMuted()
    {
        // Flushed while descriptor 2 still leads to the sink; after the switch back, the library's
        // buffered messages would show up after all.
        std::fflush(stderr);
        if (m_saved < 0)
            return;
#ifdef Q_OS_WIN
        _dup2(m_saved, 2);
        _close(m_saved);
#else
        dup2(m_saved, 2);
        ::close(m_saved);
#endif
    }

private:
    int m_saved = -1;
};

} // namespace

// createPart() reads m_folder during initialization, so m_folder must stay declared before m_part.
// The absolute paths are fixed here and do not depend on later changes of the current folder.
BatchWorkbook::BatchWorkbook(const QString &path)
    : m_path(path)
    , m_folder(QFileInfo(path).absolutePath())
    , m_target(QFileInfo(path).absoluteFilePath())
    , m_part(createPart(m_folder))
{
    if (m_part.isEmpty()) {
        // With m_sheet and m_workbook left null, add() writes no rows and close() just hands this
        // message back.
        m_error = u"Книгу «%1» не записать: в папке «%2» нельзя создать файл (нет прав на запись "
                  "или папка недоступна)."_s.arg(path, QDir::toNativeSeparators(m_folder));
        return;
    }
    // Relative names: the library gets the part's ASCII name, and writes its
    // own temporary files beside it, while the folder is the current one.
    static char here[] = ".";
    lxw_workbook_options options = {};
    options.tmpdir = here;
    m_workbook = workbook_new_opt(QFileInfo(m_part).fileName().toLatin1().constData(), &options);
    if (!m_workbook) {
        m_error = u"Книгу «%1» не начать: не хватило памяти."_s.arg(path);
        return;
    }
    m_sheet = workbook_add_worksheet(m_workbook, "Отправления");
    m_text = workbook_add_format(m_workbook);
    // "@": what a user types into a cell later stays text too.
    format_set_num_format(m_text, "@");
    m_header = workbook_add_format(m_workbook);
    format_set_num_format(m_header, "@");
    format_set_bold(m_header);
    // The header takes row 0 and moves m_row to 1, where the first outcome goes.
    writeRow(tableHeader(), m_header);
    worksheet_freeze_panes(m_sheet, 1, 0);
}

BatchWorkbook::~BatchWorkbook()
{
    // A workbook not closed before is still written here, though its error reaches nobody. A part
    // that replaced the target or was kept for the user has its name cleared in m_part, so only a
    // leftover is removed.
    close();
    if (!m_part.isEmpty())
        QFile::remove(m_part);
}

void BatchWorkbook::add(const CheckOutcome &outcome)
{
    // m_row counts the header too, so 1'048'575 outcomes fit. Rows past that are dropped, the
    // earlier ones are still saved, and only the first message is kept.
    if (m_row >= kMaxRows) {
        if (!m_error)
            m_error = u"В книге «%1» не больше %2 строк; дальнейшие проверки в неё не вошли."_s.arg(m_path)
                          .arg(kMaxRows);
        return;
    }
    writeRow(tableFields(outcome), m_text);
}

// m_widths is indexed without a check, so a row may hold at most its seven columns.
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
        // Each column keeps its widest value so far: a header of 5 characters asks for 8, a value
        // of 10 then raises that to 12.
        auto &width = m_widths[static_cast<std::size_t>(column)];
        // Bold letters are a little wider.
        width = std::max(width, displayWidth(text) + (format == m_header ? 3 : 2));
    }
    ++m_row;
}

std::optional<QString> BatchWorkbook::close()
{
    // Either the workbook never started or it was closed before. The exchange gives the error out
    // once; a further call returns nullopt.
    if (!m_workbook)
        return std::exchange(m_error, std::nullopt);
    // m_row is unsigned, so the check also keeps m_row - 1 below from wrapping around.
    if (m_sheet && m_row > 0) {
        // m_text becomes the column's default format, which makes the untouched cells under the
        // data text as well.
        for (std::size_t column = 0; column < m_widths.size(); ++column)
            worksheet_set_column(m_sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                 std::min(m_widths[column], kMaxColumnWidth), m_text);
        // The range includes the header and ends at the last written row: three outcomes leave
        // m_row at 4 and give rows 0 to 3.
        worksheet_autofilter(m_sheet, 0, 0, m_row - 1, static_cast<lxw_col_t>(m_widths.size() - 1));
    }
    // A failed write outranks m_error, which may only say that some rows were left out of a saved
    // book.
    if (std::optional<QString> failure = write())
        return failure;
    return std::exchange(m_error, std::nullopt);
}

std::optional<QString> BatchWorkbook::write()
{
    const QString previous = QDir::currentPath();
    // Stands as the result if the folder cannot be entered and nothing is written.
    lxw_error result = LXW_ERROR_CREATING_XLSX_FILE;
    if (QDir::setCurrent(m_folder)) {
        const StandardErrorMuted muted;
        // workbook_close() frees the workbook even when it fails, so the pointer is given up first
        // and a second close() cannot touch it.
        result = workbook_close(std::exchange(m_workbook, nullptr));
        QDir::setCurrent(previous);
    } else {
        // Nothing was saved, but the workbook's memory still has to be released.
        lxw_workbook_free(std::exchange(m_workbook, nullptr));
    }
    if (result != LXW_NO_ERROR)
        return u"Не удалось записать книгу «%1»: %2."_s.arg(m_path, failureReason(result));
    if (!replaceFile(m_part, m_target)) {
        // Clearing m_part keeps the destructor from deleting the finished file that the message
        // points the user to.
        const QString kept = QDir::toNativeSeparators(std::exchange(m_part, QString()));
        return u"Книга записана в «%1», но заменить ею «%2» не удалось: файл открыт в другой программе "
               "(например, в Excel) или защищён от записи."_s.arg(kept, m_path);
    }
    m_part.clear();
    return std::nullopt;
}
