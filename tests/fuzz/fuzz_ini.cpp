// IniFile and parseProfileInteger. The input is a config.ini as a user
// might write it; lookups use the keys the program reads, plus a section and
// key taken from the input itself.
#include "FuzzCheck.h"

#include "IniFile.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

// The integer rule as IniFile.h words it, computed with headroom.
std::optional<int> referenceInteger(QStringView s)
{
    s = trimBlanks(s);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s = s.sliced(1);
    }
    int base = 10;
    if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        s = s.sliced(2);
    } else if (s.startsWith(u'$') || s.startsWith(u'x') || s.startsWith(u'X')) {
        base = 16;
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        // Saturate well above 32 bits; only "too big" matters past that.
        magnitude = std::min<std::uint64_t>(magnitude * std::uint64_t(base) + std::uint64_t(digit), 1ull << 40);
    }
    if (base == 10) {
        const std::int64_t v = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
        if (v < INT32_MIN || v > INT32_MAX)
            return std::nullopt;
        return int(v);
    }
    if (magnitude > 0xFFFF'FFFFu)
        return std::nullopt;
    // A 32-bit pattern, negated modulo 2^32.
    const auto bits = std::uint32_t(negative ? (0x1'0000'0000u - magnitude) : magnitude);
    std::int32_t v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void checkInteger(QStringView s)
{
    const std::optional<int> got = parseProfileInteger(s);
    FUZZ_CHECK_MSG(got == referenceInteger(s), fuzzQuote(s) + u" gave "_s
                                                  + (got ? QString::number(*got) : u"nothing"_s));
    if (!got)
        return;
    // Whatever it reads, its usual spellings read the same again.
    const int v = *got;
    FUZZ_CHECK(parseProfileInteger(QString::number(v)) == v);
    FUZZ_CHECK(parseProfileInteger(u" \t"_s + QString::number(v) + u"\t "_s) == v);
    const QString hex = QString::number(std::uint32_t(v), 16);
    FUZZ_CHECK(parseProfileInteger(u"$"_s + hex) == v);
    FUZZ_CHECK(parseProfileInteger(u"0X"_s + hex.toUpper()) == v);
    FUZZ_CHECK(parseProfileInteger(u"x"_s + hex) == v);
    if (v > 0)
        FUZZ_CHECK(parseProfileInteger(u"-"_s + QString::number(v)) == -v);
    if (v != INT32_MIN) {
        FUZZ_CHECK(parseProfileInteger(u"-$"_s + QString::number(std::uint32_t(-v), 16)) == v);
    }
}

// Plain decimal within int range always reads; one past either end never.
void checkDecimal(std::int32_t v)
{
    FUZZ_CHECK(parseProfileInteger(QString::number(v)) == v);
    if (v >= 0)
        FUZZ_CHECK(parseProfileInteger(u"+"_s + QString::number(v)) == v);
    const QString magnitude = QString::number(std::abs(std::int64_t(v)));
    FUZZ_CHECK(parseProfileInteger((v < 0 ? u"-00"_s : u"00"_s) + magnitude) == v);
    const std::int64_t outside = v >= 0 ? std::int64_t(v) + 0x8000'0000 : std::int64_t(v) - 0x8000'0001;
    FUZZ_CHECK(!parseProfileInteger(QString::number(outside)));
}

// GetPrivateProfileString as IniFile.h and its comments describe it,
// scanning the whole text for every lookup; cut tells whether the value
// found was longer than a lookup gives. CR and LF each end a line.
std::optional<QString> referenceLookup(QStringView text, QStringView section, QStringView key, bool *cut = nullptr)
{
    bool seenSection = false; // a section of that name was opened before
    bool inside = false;
    const QString lines = text.toString().replace(u'\r', u'\n');
    for (QStringView line : QStringView(lines).split(u'\n')) {
        line = trimBlanks(line);
        if (line.isEmpty())
            continue;
        if (line[0] == u'[' && line.indexOf(u']') > 0) {
            if (inside)
                return std::nullopt; // the first section of the name ended
            const QStringView name = trimBlanks(line.sliced(1, line.indexOf(u']') - 1));
            inside = !seenSection && name.compare(section, Qt::CaseInsensitive) == 0;
            seenSection = seenSection || inside;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inside || equals < 0)
            continue;
        if (trimBlanks(line.first(equals)).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = trimBlanks(line.sliced(equals + 1));
        if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
            value = value.sliced(1, value.size() - 2);
        if (cut)
            *cut = value.size() > IniFile::MaxValueLength;
        if (value.size() > IniFile::MaxValueLength) {
            value = value.first(IniFile::MaxValueLength);
            if (value.back().isHighSurrogate())
                value.chop(1);
        }
        return value.toString();
    }
    return std::nullopt;
}

// No value can hold a line break, so these defaults mark "not found".
const QString kMissingA = u"\nA"_s;
const QString kMissingB = u"\nB"_s;

void checkLookup(const IniFile &ini, QStringView text, bool fromUtf8, QStringView section, QStringView key)
{
    const QString value = ini.readString(section, key, kMissingA);
    const bool found = value != kMissingA;
    const QString detail = u"["_s + fuzzQuote(section) + u"] "_s + fuzzQuote(key) + u" read "_s + fuzzQuote(value);
    FUZZ_CHECK_MSG(ini.readString(section, key, kMissingB) == (found ? value : kMissingB), detail);
    bool cut = false;
    FUZZ_CHECK_MSG(referenceLookup(text, section, key, &cut) == (found ? std::optional(value) : std::nullopt),
                   detail + u" but a plain scan finds "_s
                       + referenceLookup(text, section, key).value_or(u"nothing"_s));
    FUZZ_CHECK_MSG(ini.isValueCut(section, key) == (found && cut), detail);

    if (found) {
        FUZZ_CHECK_MSG(value.size() <= IniFile::MaxValueLength, detail);
        FUZZ_CHECK_MSG(!value.contains(u'\n') && !value.contains(u'\r'), detail);
        // UTF-8 and ANSI text decode well-formed, and the cut never splits a pair.
        if (fromUtf8)
            FUZZ_CHECK_MSG(isWellFormedUtf16(value), detail);
        checkInteger(value);
    }

    // readInteger is readString followed by parseProfileInteger.
    for (const int fallback : {7, -3}) {
        const int expected = found ? parseProfileInteger(value).value_or(fallback) : fallback;
        FUZZ_CHECK_MSG(ini.readInteger(section, key, fallback) == expected, detail);
    }

    // Names compare without regard to case. (toUpper/toLower of non-ASCII can
    // change the length, so only ASCII names are varied.)
    const auto isAscii = [](QStringView s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (isAscii(section) && isAscii(key)) {
        FUZZ_CHECK_MSG(ini.readString(section.toString().toUpper(), key.toString().toLower(), kMissingA) == value, detail);
        FUZZ_CHECK_MSG(ini.readString(section.toString().toLower(), key.toString().toUpper(), kMissingA) == value, detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const IniFile ini = IniFile::fromText(bytes);

    // The same decoding fromText applies, for the reference scan: by the
    // BOM, else UTF-8, else (not valid UTF-8) the ANSI code page.
    const auto bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    if (!bom && decoder.hasError())
        text = ansiCodePageText(bytes);
    const bool fromUtf8 = bom.value_or(QStringConverter::Utf8) == QStringConverter::Utf8;

    for (const QStringView section : {u"Proxy", u"PROXY", u"proxy"}) {
        for (const QStringView key : {u"Enable", u"Host", u"Port", u"User", u"Pass"})
            checkLookup(ini, text, fromUtf8, section, key);
    }
    for (const QStringView key : {u"Enable", u"Host", u"Port"}) {
        const QString a = ini.readString(u"Proxy", key, kMissingA);
        FUZZ_CHECK(ini.readString(u"PROXY", key.toString().toUpper(), kMissingA) == a);
        FUZZ_CHECK(ini.readString(u"proxy", key.toString().toLower(), kMissingA) == a);
    }

    // A section and key the input itself names: the last header before the
    // first "key=" line after it, so that lookups also hit.
    QStringView section;
    QStringView key;
    bool haveSection = false;
    const QString lines = QString(text).replace(u'\r', u'\n');
    for (QStringView line : QStringView(lines).split(u'\n')) {
        line = trimBlanks(line);
        if (line.startsWith(u'[') && line.indexOf(u']') > 0) {
            section = trimBlanks(line.sliced(1, line.indexOf(u']') - 1));
            haveSection = true;
        } else if (haveSection && line.indexOf(u'=') >= 0) {
            key = trimBlanks(line.first(line.indexOf(u'=')));
            break;
        }
    }
    checkLookup(ini, text, fromUtf8, section, key);
    checkLookup(ini, text, fromUtf8, u"", u"");

    // The integer rule on the input as one short string.
    checkInteger(QStringView(text).first(std::min<qsizetype>(text.size(), 40)));
    std::int32_t v = 0;
    std::memcpy(&v, data, std::min<std::size_t>(sizeof v, size));
    checkDecimal(v);
    return 0;
}
