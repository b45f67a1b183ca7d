// charsetParameter and decodeReplyBody. Input: one length byte n, then n
// bytes of Content-Type header (fewer if the input ends), then the body.
#include "FuzzCheck.h"

#include "ReplyCharset.h"
#include "TrackingError.h"

#include <QByteArray>
#include <QtGlobal>
#include <QList>
#include <QStringDecoder>

#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// ORNIKA_FUZZ_IGNORE=name[,name] skips a known, reported finding so that a
// long exploratory run gets past it. run.sh never sets it.
bool ignoring(const char *finding)
{
    static const QByteArray list = qgetenv("ORNIKA_FUZZ_IGNORE");
    return list.split(',').contains(finding);
}

// The blanks QByteArray::trimmed() drops.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray trimBlanks(QByteArray s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

// The rule as ReplyCharset.h words it, plus the quotes HTTP allows around
// the value (the implementation strips one surrounding pair).
struct Expected
{
    std::optional<QByteArray> name;
    bool quoted = false;
};

Expected referenceCharset(const QByteArray &header)
{
    for (const QByteArray &raw : header.split(';')) {
        const QByteArray part = trimBlanks(raw);
        if (!part.toLower().startsWith("charset"))
            continue;
        const QList<QByteArray> halves = part.split('=');
        if (halves.size() != 2)
            return {};
        QByteArray name = trimBlanks(halves[1]);
        const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
        if (quoted)
            name = name.sliced(1, name.size() - 2);
        return {name, quoted};
    }
    return {};
}

// An empty name counts as none: both mean UTF-8.
bool namesUtf8(const QByteArray &name)
{
    return name.isEmpty() || name.compare("utf-8", Qt::CaseInsensitive) == 0;
}

QString describe(const QByteArray &header, const QByteArray &body)
{
    return u"header "_s + fuzzQuote(QString::fromLatin1(header)) + u"\nbody "_s
        + fuzzQuote(QString::fromLatin1(body.first(std::min<qsizetype>(body.size(), 200))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data) + 1;
    const auto rest = qsizetype(size - 1);
    const qsizetype headerSize = std::min<qsizetype>(data[0], rest);
    const QByteArray header(bytes, headerSize);
    const QByteArray body(bytes + headerSize, rest - headerSize);
    const QString context = describe(header, body);

    const std::optional<QByteArray> name = charsetParameter(header);
    const Expected expected = referenceCharset(header);
    FUZZ_CHECK_MSG(name == expected.name, u"charset "_s + (name ? fuzzQuote(QString::fromLatin1(*name)) : u"none"_s)
                                              + u"\n"_s + context);
    if (name) {
        FUZZ_CHECK_MSG(header.contains(*name), context);
        FUZZ_CHECK_MSG(!name->contains(';') && !name->contains('='), context);
        // Inside quotes blanks are part of the value; outside they never are.
        if (!expected.quoted && !name->isEmpty())
            FUZZ_CHECK_MSG(!isBlank(name->front()) && !isBlank(name->back()), context);
    }

    try {
        const QString text = decodeReplyBody(body, header);
        if (!name || namesUtf8(*name)) {
            FUZZ_CHECK_MSG(text == QString::fromUtf8(body), context);
        } else if (!name->contains('\0')) {
            // (A name with a NUL reaches QStringDecoder cut at the NUL.)
            FUZZ_CHECK_MSG(QStringDecoder(name->constData()).isValid(), context);
            if (QStringConverter::encodingForName(name->constData()) == QStringConverter::Latin1)
                FUZZ_CHECK_MSG(text == QString::fromLatin1(body), context);
        }
        // Malformed input becomes U+FFFD, so the text is always well-formed.
        if (!ignoring("surrogates"))
            FUZZ_CHECK_MSG(isWellFormedUtf16(text), context + u"\ntext "_s + fuzzQuote(text));
    } catch (const TrackingError &e) {
        FUZZ_CHECK_MSG(name && !namesUtf8(*name), context);
        if (!name->contains('\0'))
            FUZZ_CHECK_MSG(!QStringDecoder(name->constData()).isValid(), context);
        FUZZ_CHECK(!e.message().isEmpty());
    } catch (...) {
        fuzzFail("decodeReplyBody threw something other than TrackingError", __FILE__, __LINE__, context);
    }
    return 0;
}
