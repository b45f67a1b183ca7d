#pragma once

#include "HttpResponse.h"

#include <QString>
#include <QStringView>

#include <array>
#include <string_view>

// The reply members the program shows, in the order of the result table's
// rows. "adress" is the service's own spelling.
inline constexpr std::array<std::string_view, 5> kReplyMembers = {
    "invoice", "datetime", "company", "adress", "status",
};

// Display texts of the five members, indexed like kReplyMembers. A member
// the reply lacks is an empty text.
using ShipmentValues = std::array<QString, kReplyMembers.size()>;

// Where a reply came from, as its messages tell: the HTTP status, and the
// proxy that passed it on (host:port; empty when it came directly).
struct ReplySource
{
    ReplySource(int status, QString proxy = {}) : httpStatus(status), viaProxy(std::move(proxy)) {}
    int httpStatus;
    QString viaProxy;
};

// Decodes one reply. The top-level value must be a JSON object holding at
// least one of the five members; the first occurrence of a duplicated member
// wins. Throws TrackingError otherwise, its message naming the source.
ShipmentValues parseReply(QStringView text, const ReplySource &source, QStringView decimalSeparator);

// The same, with the decimal separator of the user's locale.
ShipmentValues parseReply(QStringView text, const ReplySource &source);

// A whole reply: its body decoded to text by its charset, then as above;
// the same two steps as the window's completion handler.
ShipmentValues decodeReply(const HttpResponse &response);

// A non-integer JSON number as the user sees it: general format, at most 15
// significant digits, trailing zeros dropped; fixed-point when the magnitude
// is at least 0.00001 and at most 15 digits precede the point, otherwise
// mantissa, 'E' and exponent ("1E20", "1,5E-7").
QString formatGeneralNumber(double value, QStringView decimalSeparator);
