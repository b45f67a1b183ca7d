#pragma once

#include "ResultTable.h"
#include "TrackingReply.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

enum class OutputFormat {
    Rows,     // "label<TAB>value" lines, a blank line between shipments
    Json,     // one JSON object a line
    Tsv,      // a header, then one line a check; tabs and line breaks escaped
    Csv,      // RFC 4180: commas, CRLF
    CsvExcel, // ';', CRLF and a UTF-8 byte-order mark: what a Russian-locale spreadsheet opens
};

std::optional<OutputFormat> parseOutputFormat(QStringView name);

// The outcome of one check as it is printed.
struct CheckOutcome
{
    QString identifier;
    std::optional<ShipmentValues> values; // what the reply showed, if it could be read
    QString error;                        // empty for a good check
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
    QByteArray tableLine(const CheckOutcome &outcome) const;

    OutputFormat m_format;
    ResultTable m_table;
    int m_printed = 0;
};

// "404 Not Found": the reply's own reason phrase, or the standard one when
// the reply gave none.
QString statusText(int statusCode, const QByteArray &reasonPhrase);
