#include "IniFile.h"

#include "CyrillicCodePages.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdint>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <climits>
#endif

namespace {

// Only spaces and tabs count as blanks, as in profile files.
constexpr bool isBlank(QChar c) noexcept
{
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView text) noexcept
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

int digitValue(char16_t c, int base) noexcept
{
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

std::optional<int> parseProfileInteger(QStringView text)
{
    text = trimBlanks(text);

    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }

    int base = 10;
    if (text.startsWith(u'$') || text.startsWith(u'x', Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(1);
    } else if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return std::nullopt;

    // Hex is a 32-bit pattern; decimal is a signed magnitude.
    const std::uint64_t limit = base == 16 ? 0xFFFF'FFFFu : (negative ? 0x8000'0000u : 0x7FFF'FFFFu);
    std::uint64_t magnitude = 0;
    for (const QChar c : text) {
        const int digit = digitValue(c.unicode(), base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * std::uint64_t(base) + std::uint64_t(digit);
        if (magnitude > limit)
            return std::nullopt;
    }

    // Wrap-around negation makes "-$80000000" INT_MIN and "-$FFFFFFFF" 1.
    std::uint32_t bits = std::uint32_t(magnitude);
    if (negative)
        bits = 0u - bits;
    return int(std::int32_t(bits));
}

IniFile IniFile::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromText(file.readAll());
}

QString ansiCodePageText(QByteArrayView bytes)
{
#ifdef Q_OS_WIN
    if (bytes.isEmpty())
        return {};
    // What GetPrivateProfileStringW does with such a file.
    const int size = int(qMin(bytes.size(), qsizetype(INT_MAX)));
    QString text(MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0), Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t *>(text.data()), int(text.size()));
    return text;
#else
    return *decodeCyrillicCodePage("windows-1251", bytes);
#endif
}

IniFile IniFile::fromText(QByteArray bytes)
{
    IniFile ini;
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        // The decoder drops the BOM.
        ini.m_text = QStringDecoder(*encoding).decode(bytes);
    } else {
        // Notepad saved in the ANSI code page until Windows 10 1903, and the
        // profile functions read a file without a BOM in it; a UTF-8 file
        // without one they would misread, so valid UTF-8 is taken as UTF-8.
        QStringDecoder utf8(QStringConverter::Utf8);
        ini.m_text = utf8.decode(bytes);
        if (utf8.hasError())
            ini.m_text = ansiCodePageText(bytes);
    }
    ini.index();
    return ini;
}

void IniFile::index()
{
    const QStringView text(m_text);
    const auto spanOf = [&text](QStringView part) {
        return Span{part.data() - text.data(), part.size()};
    };

    qsizetype pos = 0;
    while (pos < text.size()) {
        // A CR alone ends a line too, as in the profile functions (a file
        // saved with old Mac line ends reads line by line); CR LF leaves an
        // empty line between.
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        QStringView line = text.sliced(pos, end - pos);
        pos = end + 1;

        line = trimBlanks(line);
        if (line.isEmpty())
            continue;

        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            // Without a closing bracket the line is not a header.
            if (close > 0) {
                const QStringView name = trimBlanks(line.sliced(1, close - 1));
                m_sections.append({spanOf(name), m_entries.size(), 0});
                continue;
            }
        }

        // Keys before the first header belong to no section.
        if (m_sections.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;

        const QStringView key = trimBlanks(line.first(equals));
        QStringView value = trimBlanks(line.sliced(equals + 1));
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
            && value.back() == value.front()) {
            value = value.sliced(1, value.size() - 2);
        }
        // Cut after unquoting, like a full fixed buffer; never split a surrogate pair.
        const bool cut = value.size() > MaxValueLength;
        if (cut) {
            value.truncate(MaxValueLength);
            if (value.back().isHighSurrogate())
                value.chop(1);
        }

        m_entries.append({spanOf(key), spanOf(value), cut});
        ++m_sections.last().entryCount;
    }
}

QStringView IniFile::view(Span span) const
{
    return QStringView(m_text).sliced(span.begin, span.size);
}

const IniFile::Entry *IniFile::find(QStringView section, QStringView key) const
{
    // Only the first section of a name counts; later duplicates are dead text.
    for (const Section &s : m_sections) {
        if (view(s.name).compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (qsizetype i = s.firstEntry; i < s.firstEntry + s.entryCount; ++i) {
            const Entry &entry = m_entries.at(i);
            if (view(entry.key).compare(key, Qt::CaseInsensitive) == 0)
                return &entry;
        }
        return nullptr;
    }
    return nullptr;
}

QString IniFile::readString(QStringView section, QStringView key, const QString &defaultValue) const
{
    const Entry *entry = find(section, key);
    return entry ? view(entry->value).toString() : defaultValue;
}

bool IniFile::isValueCut(QStringView section, QStringView key) const
{
    const Entry *entry = find(section, key);
    return entry && entry->cut;
}

int IniFile::readInteger(QStringView section, QStringView key, int defaultValue) const
{
    const Entry *entry = find(section, key);
    return entry ? parseProfileInteger(view(entry->value)).value_or(defaultValue) : defaultValue;
}
