/*
 * Turns outcomes into the bytes of the text formats, and cleans text from outside before it
 * reaches a terminal or a table. Table cells, row values and messages pass through escapeControls,
 * whose two switches set how backslashes, tabs and line breaks come out; JSON has its own pass
 * over the finished UTF-8. A caller writes preamble() once, then record() for each outcome in
 * input order. The one state kept between calls is the count of printed shipments, which places
 * the blank lines of the rows format. For a workbook both calls give no bytes.
 */
#include "BatchOutput.h"

#include "ConsoleText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

// The match is exact and case-sensitive: "CSV" or an empty name gives nullopt, which the caller
// has to handle.
std::optional<OutputFormat> parseOutputFormat(QStringView name)
{
    if (name == u"rows")
        return OutputFormat::Rows;
    if (name == u"json")
        return OutputFormat::Json;
    if (name == u"tsv")
        return OutputFormat::Tsv;
    if (name == u"csv")
        return OutputFormat::Csv;
    if (name == u"csv-excel")
        return OutputFormat::CsvExcel;
    if (name == u"xlsx")
        return OutputFormat::Xlsx;
    return std::nullopt;
}

namespace {

// Takes one UTF-16 unit. Surrogates start at 0xD800, far above these ranges, so characters outside
// the BMP pass through with both halves intact.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Writes one \xHH for each UTF-8 byte, not for each character: ESC becomes \x1B, while U+0085
// takes two bytes and becomes \xC2\x85.
void appendByteEscapes(QString &into, QChar c)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (const char byte : QString(c).toUtf8()) {
        const auto value = static_cast<unsigned char>(byte);
        into += u"\\x"_s;
        into += QChar(kHex[value >> 4]);
        into += QChar(kHex[value & 0xf]);
    }
}

// Doubled keeps the result reversible: a tab becomes \t, and a typed backslash followed by t
// becomes \\t. With AsIs the two look the same, which is acceptable only where nobody has to
// decode the text.
enum class Backslash { AsIs, Doubled };
// Kept is for CSV, whose quoted cells may hold line breaks. Formats that give each record or value
// one line need Escaped.
enum class TabAndBreaks { Escaped, Kept };

// Terminals act on control characters (ESC starts a sequence that can retitle
// or recolour them), so none reaches the output raw.
QString escapeControls(QStringView text, Backslash backslash, TabAndBreaks tabAndBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' && backslash == Backslash::Doubled) {
            out += u"\\\\"_s;
        } else if (u == u'\t' || u == u'\n' || u == u'\r') {
            if (tabAndBreaks == TabAndBreaks::Kept)
                out += c;
            else
                out += u == u'\t' ? u"\\t"_s : u == u'\n' ? u"\\n"_s : u"\\r"_s;
        } else if (isControl(u)) {
            appendByteEscapes(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

// The way PostgreSQL and MySQL read tab-separated text: \t, \n, \r and \\.
QString tsvField(QStringView text)
{
    return escapeControls(text, Backslash::Doubled, TabAndBreaks::Escaped);
}

// OWASP's list of first characters that make a spreadsheet take a cell for a
// formula; the apostrophe is there too, so that taking one leading apostrophe
// off any cell gives back the text exactly.
bool needsFormulaGuard(QStringView text)
{
    // The empty test has to come first, since front() must not be called on an empty view.
    return !text.isEmpty() && u"=+-@\t\r'"_s.contains(text.front());
}

// Order matters: control characters are escaped, then the apostrophe is added, then the quotes. So
// =1+1 becomes "'=1+1" inside its quotes, and the guard judges the first character that will
// really be written.
QString csvField(QStringView text, QChar separator, bool quoteAlways)
{
    QString field = escapeControls(text, Backslash::AsIs, TabAndBreaks::Kept);
    const bool guarded = needsFormulaGuard(field);
    if (guarded)
        field.prepend(u'\'');
    // A guarded cell is quoted in either CSV format. An empty cell stays bare even with
    // quoteAlways, so a missing value is written as nothing between two separators.
    if (!guarded && !(quoteAlways && !field.isEmpty()) && !field.contains(separator) && !field.contains(u'"')
        && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    // Inner quotes are doubled before the outer pair goes on; the other way round the outer pair
    // would be doubled too.
    field.replace(u'"', u"\"\""_s);
    return u'"' + field + u'"';
}

// JSON leaves DEL and the C1 controls (U+0080 to U+009F) raw, yet terminals
// act on them; in nlohmann's UTF-8 output they can stand only inside strings.
std::string escapeDelAndC1(const std::string &json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        // Zero stands in past the end, so a final 0xC2 fails the range test below and is copied as
        // it is.
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        static constexpr char kHex[] = "0123456789abcdef";
        if (byte == 0x7f) {
            out += "\\u007f";
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 0xf];
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

QByteArray asJsonLine(const CheckOutcome &outcome)
{
    // The ordered variant keeps keys in the order they are added: id, the reply's members, then
    // error and http_status. Members that do not apply are left out rather than set to null.
    // Values and an error can stand together, as for a readable reply with status 500.
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["id"] = outcome.identifier.toStdString();
    if (outcome.values) {
        for (std::size_t i = 0; i < kReplyMembers.size(); ++i)
            line[std::string(kReplyMembers[i])] = (*outcome.values)[i].toStdString();
    }
    if (!outcome.error.isEmpty()) {
        line["error"] = outcome.error.toStdString();
        if (outcome.httpStatus)
            line["http_status"] = *outcome.httpStatus;
    }
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(escapeDelAndC1(text)) + '\n';
}

} // namespace

// Tests by really opening the file, so the answer comes from the system and not from a guess based
// on permissions. The path's state can still change before the real open.
std::optional<QString> outputFileProblem(const QString &path, OutputFormat format)
{
    const QFileInfo info(path);
    if (info.isDir())
        return u"Вывод нельзя записать в «%1»: это папка."_s.arg(path);
    // Has to be read before the open, which creates a missing file. It later decides both the
    // wording of the reason and whether the probe file is removed.
    const bool existed = info.exists();
    QFile file(path);
    // Append: an existing file stays as it is until the output replaces it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString folder = QDir::toNativeSeparators(info.absolutePath());
        const QString reason = !info.absoluteDir().exists() ? u"папки «%1» нет"_s.arg(folder)
            : existed ? u"файл защищён от записи или открыт в другой программе"_s
                      : u"в папке «%1» нельзя создать файл (нет прав на запись)"_s.arg(folder);
        return u"Не удалось открыть файл «%1» для записи: %2."_s.arg(path, reason);
    }
    // Asked of the open handle, so a path that names a terminal device is caught as well.
    if (format == OutputFormat::Xlsx && isTerminal(file.handle()))
        return u"Книга xlsx не выводится в терминал («%1»): укажите файл."_s.arg(path);
    file.close();
    // Only a file this probe created is removed; one that was there before keeps its contents.
    if (!existed)
        file.remove();
    return std::nullopt;
}

QString terminalSafe(QStringView text)
{
    return escapeControls(text, Backslash::AsIs, TabAndBreaks::Escaped);
}

QStringList tableHeader()
{
    QStringList fields{u"Идентификатор"_s};
    for (const QStringView label : kShipmentLabels)
        fields += label.toString();
    fields += u"Ошибка"_s;
    return fields;
}

// A check without values still gets an empty cell for each member, so the error stays under its
// own heading. The header counts kShipmentLabels and the row counts kReplyMembers, so the two must
// stay equal in length and order.
QStringList tableFields(const CheckOutcome &outcome)
{
    QStringList fields{outcome.identifier};
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i)
        fields += outcome.values ? (*outcome.values)[i] : QString();
    fields += outcome.error;
    return fields;
}

OutputWriter::OutputWriter(OutputFormat format)
    : m_format(format)
{
}

QByteArray OutputWriter::preamble() const
{
    if (m_format != OutputFormat::Tsv && m_format != OutputFormat::Csv && m_format != OutputFormat::CsvExcel)
        return {};
    // The header takes the same path as the rows, so its quoting, separator and line end agree
    // with theirs.
    QByteArray text = tableLine({}, true);
    if (m_format == OutputFormat::CsvExcel)
        text.prepend("\xEF\xBB\xBF");
    return text;
}

QByteArray OutputWriter::record(const CheckOutcome &outcome)
{
    switch (m_format) {
    case OutputFormat::Rows: {
        // A failed check without values prints nothing here and is not counted, so it leaves no
        // stray blank line.
        if (!outcome.values)
            return {};
        // Escaped as in tsv, so that each shipment stays five labelled lines.
        ShipmentValues shown;
        for (std::size_t i = 0; i < shown.size(); ++i)
            shown[i] = tsvField((*outcome.values)[i]);
        // The blank line goes before each shipment but the first, so the output does not end with
        // one.
        QByteArray text = m_printed++ > 0 ? "\n"_ba : QByteArray();
        return text + shipmentRowsAsText(shown, {0, 1, 2, 3, 4}).toUtf8();
    }
    case OutputFormat::Json:
        return asJsonLine(outcome);
    case OutputFormat::Xlsx:
        return {};
    default:
        return tableLine(outcome, false);
    }
}

QByteArray OutputWriter::tableLine(const CheckOutcome &outcome, bool header) const
{
    QStringList fields = header ? tableHeader() : tableFields(outcome);
    if (m_format == OutputFormat::Tsv) {
        for (QString &field : fields)
            field = tsvField(field);
        return (fields.join(u'\t') + u'\n').toUtf8();
    }
    // Tsv has returned and the other callers never reach this function, so what remains is Csv or
    // CsvExcel.
    const QChar separator = m_format == OutputFormat::Csv ? u',' : u';';
    // Every cell quoted, so that Calc's «quoted field as text» keeps 007 and 1E5 as typed.
    const bool quoteAlways = m_format == OutputFormat::CsvExcel;
    for (QString &field : fields)
        field = csvField(field, separator, quoteAlways);
    return (fields.join(separator) + u"\r\n"_s).toUtf8();
}

namespace {

// A code that is not listed gives an empty view, and statusText then shows the number alone. The
// 2xx codes are not listed; BatchRun asks only about codes outside 200 to 299.
QLatin1StringView standardReason(int statusCode)
{
    switch (statusCode) {
    case 100: return "Continue"_L1;
    case 300: return "Multiple Choices"_L1;
    case 301: return "Moved Permanently"_L1;
    case 302: return "Found"_L1;
    case 303: return "See Other"_L1;
    case 304: return "Not Modified"_L1;
    case 307: return "Temporary Redirect"_L1;
    case 308: return "Permanent Redirect"_L1;
    case 400: return "Bad Request"_L1;
    case 401: return "Unauthorized"_L1;
    case 402: return "Payment Required"_L1;
    case 403: return "Forbidden"_L1;
    case 404: return "Not Found"_L1;
    case 405: return "Method Not Allowed"_L1;
    case 406: return "Not Acceptable"_L1;
    case 407: return "Proxy Authentication Required"_L1;
    case 408: return "Request Timeout"_L1;
    case 409: return "Conflict"_L1;
    case 410: return "Gone"_L1;
    case 411: return "Length Required"_L1;
    case 412: return "Precondition Failed"_L1;
    case 413: return "Content Too Large"_L1;
    case 414: return "URI Too Long"_L1;
    case 415: return "Unsupported Media Type"_L1;
    case 416: return "Range Not Satisfiable"_L1;
    case 417: return "Expectation Failed"_L1;
    case 421: return "Misdirected Request"_L1;
    case 422: return "Unprocessable Content"_L1;
    case 425: return "Too Early"_L1;
    case 426: return "Upgrade Required"_L1;
    case 428: return "Precondition Required"_L1;
    case 429: return "Too Many Requests"_L1;
    case 431: return "Request Header Fields Too Large"_L1;
    case 451: return "Unavailable For Legal Reasons"_L1;
    case 500: return "Internal Server Error"_L1;
    case 501: return "Not Implemented"_L1;
    case 502: return "Bad Gateway"_L1;
    case 503: return "Service Unavailable"_L1;
    case 504: return "Gateway Timeout"_L1;
    case 505: return "HTTP Version Not Supported"_L1;
    case 511: return "Network Authentication Required"_L1;
    default: return {};
    }
}

} // namespace

QString statusText(int statusCode, const QByteArray &reasonPhrase)
{
    // A reason phrase is ISO 8859-1 text by the letter of HTTP/1.1.
    QString reason = QString::fromLatin1(reasonPhrase).trimmed();
    // After trimming, a phrase made only of spaces counts as missing too.
    if (reason.isEmpty())
        reason = standardReason(statusCode);
    // The number is filled in first and the phrase last, so a %1 inside the service's phrase is
    // not taken for a placeholder. Status 503 without a phrase gives "503 Service Unavailable";
    // 599 gives just "599".
    return reason.isEmpty() ? QString::number(statusCode) : u"%1 %2"_s.arg(statusCode).arg(reason);
}
