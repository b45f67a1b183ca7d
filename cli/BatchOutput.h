#pragma once

#include "ShipmentRows.h"
#include "TrackingReply.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

enum class OutputFormat {
    Rows,     // "label<TAB>value" lines, a blank line between shipments
    Json,     // one JSON object a line, one line an identifier
    Tsv,      // a header, then one line a check; tabs and line breaks escaped
    Csv,      // RFC 4180: commas, CRLF
    CsvExcel, // ';', CRLF and a UTF-8 byte-order mark: what a Russian-locale spreadsheet opens
    Xlsx,     // a workbook, written to a file (BatchWorkbook.h)
};

std::optional<OutputFormat> parseOutputFormat(QStringView name);

// The outcome of one check as it is printed.
struct CheckOutcome
{
    QString identifier;
    std::optional<ShipmentValues> values; // what the reply showed, if it could be read
    QString error;                        // empty for a good check
    std::optional<int> httpStatus;        // a failed check's, when the service answered
};

// Turns outcomes, given in input order, into the bytes of standard output.
class OutputWriter final
{
public:
    explicit OutputWriter(OutputFormat format);

    // What comes before the first check: the byte-order mark, the header.
    QByteArray preamble() const;
    QByteArray record(const CheckOutcome &outcome);

private:
    QByteArray tableLine(const CheckOutcome &outcome, bool header) const;

    OutputFormat m_format;
    int m_printed = 0;
};

// The header of the tables: «Идентификатор», the five labels, «Ошибка».
QStringList tableHeader();
// A check as a table row, in the header's order.
QStringList tableFields(const CheckOutcome &outcome);

// Text from the service or from input made safe for a terminal line: tab, line
// breaks and other control characters (C0, DEL, C1) written as \t, \n, \r and
// \xHH (each UTF-8 byte); everything else as it is.
QString terminalSafe(QStringView text);

// Why the output could not be written to path (-o), checked before any request
// is sent; an existing file is left as it was. A workbook never goes to a terminal.
std::optional<QString> outputFileProblem(const QString &path, OutputFormat format);

// "404 Not Found": the reply's own reason phrase, or the standard one when
// the reply gave none.
QString statusText(int statusCode, const QByteArray &reasonPhrase);
