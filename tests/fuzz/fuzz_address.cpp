// composeQueryAddress and queryUrl. The input, read as UTF-8, is what the
// user typed into the identifier field.
#include "FuzzCheck.h"

#include "QueryAddress.h"
#include "TrackingError.h"

#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kService = u"http://www.ornika.ru";
constexpr QStringView kPrefix = u"http://www.ornika.ru/tracking.php?id=";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// What the server gets back after decoding: the identifier without trailing
// blanks and controls, with the %XX escapes the user typed decoded too.
// Nothing when those escapes give bytes that are no UTF-8.
std::optional<QString> expectedValue(QStringView identifier)
{
    while (!identifier.isEmpty() && identifier.back().unicode() <= 0x20)
        identifier.chop(1);
    const QByteArray utf8 = identifier.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && hexValue(utf8[i + 1]) >= 0 && hexValue(utf8[i + 2]) >= 0) {
            bytes += char(hexValue(utf8[i + 1]) * 16 + hexValue(utf8[i + 2]));
            i += 2;
        } else {
            bytes += utf8[i];
        }
    }
    // Stateless: a cut-off sequence at the end is an error, not "more to come".
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString identifier = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString composed = composeQueryAddress(kService, identifier);
    const QString detail = u"identifier "_s + fuzzQuote(identifier) + u"\ncomposed "_s + fuzzQuote(composed);

    for (const QChar c : composed)
        FUZZ_CHECK_MSG(c.unicode() > 0x20 && c.unicode() < 0x7F, detail);
    FUZZ_CHECK_MSG(composed.startsWith(kPrefix), detail);
    // Nothing typed can add a parameter, a fragment or a '+' read as blank.
    const QStringView typed = QStringView(composed).sliced(kPrefix.size());
    for (const QChar c : {u'&', u'#', u'+', u'='})
        FUZZ_CHECK_MSG(!typed.contains(c), detail);

    QUrl url;
    try {
        url = queryUrl(kService, identifier);
    } catch (const TrackingError &) {
        fuzzFail("queryUrl rejected the service's own address", __FILE__, __LINE__, detail);
    } catch (...) {
        fuzzFail("queryUrl threw something other than TrackingError", __FILE__, __LINE__, detail);
    }
    FUZZ_CHECK_MSG(url.isValid(), detail + u"\nerror "_s + url.errorString());
    FUZZ_CHECK_MSG(QUrl(composed, QUrl::StrictMode).isValid(), detail);
    FUZZ_CHECK_MSG(url.scheme() == u"http", detail);
    FUZZ_CHECK_MSG(url.host() == u"www.ornika.ru", detail);
    FUZZ_CHECK_MSG(url.port() == -1, detail);
    FUZZ_CHECK_MSG(url.path() == u"/tracking.php", detail);
    FUZZ_CHECK_MSG(!url.hasFragment(), detail);
    FUZZ_CHECK_MSG(url.userInfo().isEmpty(), detail);

    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    FUZZ_CHECK_MSG(items.size() == 1 && items[0].first == u"id", detail);
    const std::optional<QString> expected = expectedValue(identifier);
    if (expected) {
        // Decoded by hand: QUrl's own decoding turns Unicode noncharacters
        // (U+FFFFF and the like) into U+FFFD, which says nothing about ours.
        const QString value = QString::fromUtf8(
            QByteArray::fromPercentEncoding(query.queryItemValue(u"id"_s, QUrl::FullyEncoded).toLatin1()));
        FUZZ_CHECK_MSG(value == *expected, detail + u"\ndecoded "_s + fuzzQuote(value) + u"\nexpected "_s
                                               + fuzzQuote(*expected));
    }
    return 0;
}
