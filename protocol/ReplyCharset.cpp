/*
 * Turns a reply's bytes into text by the charset its Content-Type header names. A missing, empty
 * or utf-8 name takes the plain UTF-8 path through namesUtf8. For another name decodeReplyBody
 * tries Qt's decoder, then decodeCyrillicCodePage, and throws when neither takes it.
 */
#include "ReplyCharset.h"

#include "CyrillicCodePages.h"
#include "TrackingError.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

std::optional<QByteArray> charsetParameter(QByteArrayView contentType)
{
    qsizetype from = 0;
    // from may equal the size, as after a trailing ';': the last part is then empty. When no ';'
    // is left, from becomes size + 1 and the loop ends.
    while (from <= contentType.size()) {
        qsizetype to = contentType.indexOf(';', from);
        if (to < 0)
            to = contentType.size();
        const QByteArrayView part = contentType.sliced(from, to - from).trimmed();
        if (part.size() >= 7 && part.first(7).compare("charset", Qt::CaseInsensitive) == 0) {
            const qsizetype eq = part.indexOf('=');
            // "charset" alone or "charset=a=b" yields no name, so the body is read as UTF-8; later
            // parts are not tried.
            if (eq < 0 || part.indexOf('=', eq + 1) >= 0)
                return std::nullopt;
            QByteArrayView name = part.sliced(eq + 1).trimmed();
            // HTTP allows the value quoted; the quotes are not part of the name.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.sliced(1, name.size() - 2);
            return name.toByteArray();
        }
        from = to + 1;
    }
    return std::nullopt;
}

bool namesUtf8(QByteArrayView contentType)
{
    const std::optional<QByteArray> name = charsetParameter(contentType);
    return !name || name->isEmpty() || name->compare("utf-8", Qt::CaseInsensitive) == 0;
}

QString decodeReplyBody(const QByteArray &body, QByteArrayView contentType)
{
    if (namesUtf8(contentType))
        return QString::fromUtf8(body);

    const std::optional<QByteArray> name = charsetParameter(contentType);
    // The name is set and not empty here, since namesUtf8 is true for both of those cases.
    QStringDecoder decoder(name->constData());
    if (!decoder.isValid()) {
        if (std::optional<QString> text = decodeCyrillicCodePage(*name, body))
            return *std::move(text);
        throw TrackingError(u"Сервис ответил в неизвестной кодировке «%1»."_s
                                .arg(QString::fromLatin1(*name)));
    }
    // Bytes the charset cannot map become replacement characters, as they do
    // in a UTF-8 body. Qt's UTF-16 and UTF-32 decoders let unpaired
    // surrogates through; they are replaced too.
    QString text = decoder(body);
    // A valid pair such as D83D DE00 is stepped over whole; a lone D83D becomes U+FFFD, and the
    // length stays the same.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}
