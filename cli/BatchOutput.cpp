#include "BatchOutput.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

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
    return std::nullopt;
}

namespace {

QByteArray asJsonLine(const ShipmentValues &values)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i)
        line[std::string(kReplyMembers[i])] = values[i].toStdString();
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

// Tabs and line breaks cannot stand in a TSV field; they are written as
// \t, \n and \r, and a backslash as \\, the way PostgreSQL and MySQL read them.
QString tsvField(const QString &text)
{
    QString field;
    field.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': field += u"\\\\"_s; break;
        case '\t': field += u"\\t"_s; break;
        case '\n': field += u"\\n"_s; break;
        case '\r': field += u"\\r"_s; break;
        default: field += c;
        }
    }
    return field;
}

QString csvField(const QString &text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString field = text;
    field.replace(u'"', u"\"\""_s);
    return u'"' + field + u'"';
}

} // namespace

OutputWriter::OutputWriter(OutputFormat format)
    : m_format(format)
{
    m_table.setUp();
}

QByteArray OutputWriter::preamble() const
{
    if (m_format == OutputFormat::Rows || m_format == OutputFormat::Json)
        return {};
    CheckOutcome header{u"Идентификатор"_s, ShipmentValues{}, u"Ошибка"_s};
    for (int row = 0; row < ResultTable::kRowCount; ++row)
        (*header.values)[row] = ResultTable::kLabels[row].toString();
    QByteArray text = tableLine(header);
    if (m_format == OutputFormat::CsvExcel)
        text.prepend("\xEF\xBB\xBF");
    return text;
}

QByteArray OutputWriter::record(const CheckOutcome &outcome)
{
    switch (m_format) {
    case OutputFormat::Rows: {
        if (!outcome.values)
            return {};
        m_table.setValues(*outcome.values);
        QByteArray text = m_printed++ > 0 ? "\n"_ba : QByteArray();
        return text + m_table.rowsAsText({0, 1, 2, 3, 4}).toUtf8();
    }
    case OutputFormat::Json:
        return outcome.values ? asJsonLine(*outcome.values) : QByteArray();
    default:
        return tableLine(outcome);
    }
}

QByteArray OutputWriter::tableLine(const CheckOutcome &outcome) const
{
    QStringList fields{outcome.identifier};
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i)
        fields += outcome.values ? (*outcome.values)[i] : QString();
    fields += outcome.error;
    if (m_format == OutputFormat::Tsv) {
        for (QString &field : fields)
            field = tsvField(field);
        return (fields.join(u'\t') + u'\n').toUtf8();
    }
    const QChar separator = m_format == OutputFormat::Csv ? u',' : u';';
    for (QString &field : fields)
        field = csvField(field, separator);
    return (fields.join(separator) + u"\r\n"_s).toUtf8();
}

namespace {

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
    if (reason.isEmpty())
        reason = standardReason(statusCode);
    return reason.isEmpty() ? QString::number(statusCode) : u"%1 %2"_s.arg(statusCode).arg(reason);
}
