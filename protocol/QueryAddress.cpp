/*
 * Joins service address, query path and identifier, trims the whole, then percent-encodes its
 * UTF-8 bytes in two runs: the address and path keep their delimiters, the identifier has its own
 * encoded. queryUrl() parses the result and throws when it cannot serve as an absolute address.
 */
#include "QueryAddress.h"

#include "TrackingError.h"

using namespace Qt::StringLiterals;

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool mustEncode(unsigned char c, bool insideIdentifier)
{
    // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so each is encoded: "Я" becomes
    // %D0%AF.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return true;
    case '&': case '=': case '#': case '+':
        return insideIdentifier;
    default:
        return false;
    }
}

bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20; }

} // namespace

QString composeQueryAddress(QStringView serviceAddress, QStringView identifier)
{
    QString whole;
    whole.reserve(serviceAddress.size() + kQueryPath.size() + identifier.size());
    whole.append(serviceAddress).append(kQueryPath).append(identifier);
    qsizetype begin = 0;
    qsizetype end = whole.size();
    // Only the ends of the joined text are trimmed: the identifier " A " loses its last blank but
    // keeps the first, as %20A.
    while (begin < end && isBlankOrControl(whole[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(whole[end - 1]))
        --end;

    // Where the identifier starts after the trim: a 20-character address with 2 leading blanks and
    // the 17-character path give 35.
    const qsizetype prefixEnd = std::max<qsizetype>(serviceAddress.size() + kQueryPath.size() - begin, 0);
    const QByteArray head = QStringView(whole).sliced(begin, std::min(prefixEnd, end - begin)).toUtf8();
    const QByteArray tail = prefixEnd < end - begin
        ? QStringView(whole).sliced(begin + prefixEnd, end - begin - prefixEnd).toUtf8()
        : QByteArray();

    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve((head.size() + tail.size()) * 3);
    const auto encode = [&](const QByteArray &bytes, bool insideIdentifier) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '%') {
                // Only the '%' is written here; the digits follow as ordinary bytes. "%41" stays,
                // "%4" becomes "%254".
                const bool escape = i + 2 < bytes.size() && isHexDigit(bytes[i + 1]) && isHexDigit(bytes[i + 2]);
                out += escape ? u"%"_s : u"%25"_s;
            } else if (mustEncode(c, insideIdentifier)) {
                out += QLatin1Char('%');
                out += QLatin1Char(hex[c >> 4]);
                out += QLatin1Char(hex[c & 0xF]);
            } else {
                out += QLatin1Char(static_cast<char>(c));
            }
        }
    };
    encode(head, false);
    encode(tail, true);
    return out;
}

QUrl queryUrl(QStringView serviceAddress, QStringView identifier)
{
    QUrl url(composeQueryAddress(serviceAddress, identifier), QUrl::StrictMode);
    // Strict parsing accepts a relative address such as "/tracking.php?id=1", so the host is
    // checked too.
    if (!url.isValid() || url.host().isEmpty())
        throw TrackingError(u"Неверный адрес сервиса отслеживания: %1"_s.arg(serviceAddress));
    return url;
}
