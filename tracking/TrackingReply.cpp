#include "TrackingReply.h"

#include "ReplyCharset.h"
#include "TrackingError.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Byte = unsigned char;

bool isIntegerLiteral(std::string_view raw)
{
    if (raw.empty())
        return false;
    for (std::size_t i = raw[0] == '-' ? 1 : 0; i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9')
            return false;
    }
    return true;
}

bool isHex(Byte b)
{
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

int hexValue(Byte b)
{
    return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10;
}

// A double the way nlohmann's lexer reads one (strtod over the text with the
// C library's decimal point), where from_chars, correctly rounded like
// strtod, reports the value out of range.
double readDouble(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size())
        return value;
    std::string copy(text);
    const lconv *locale = std::localeconv();
    const char point = locale && locale->decimal_point ? *locale->decimal_point : '.';
    for (char &c : copy) {
        if (c == '.')
            c = point;
    }
    return std::strtod(copy.c_str(), nullptr);
}

// Checks one reply against the JSON grammar, exactly as strictly as
// nlohmann::json's parser (RFC 8259, a leading UTF-8 byte-order mark
// allowed, a NUL byte where a token starts ending the input, numbers that
// overflow a double rejected), and picks the five members out of the
// top-level object on the way. Hand-written because the general parser
// spent most of a check's decoding time on bookkeeping for error messages
// and values nobody reads. Nesting is tracked in a bit stack, not by
// recursion, so deep nesting costs one bit a level.
template<typename Separator>
class ReplyScanner final
{
public:
    ReplyScanner(QByteArrayView utf8, Separator separator)
        : m_p(reinterpret_cast<const Byte *>(utf8.data()))
        , m_end(m_p + utf8.size())
        , m_separator(std::move(separator))
    {
    }

    // True when the whole text is one JSON object.
    bool run();

    const ShipmentValues &values() const { return m_values; }
    bool foundAny() const { return std::find(m_found.begin(), m_found.end(), true) != m_found.end(); }

private:
    // The byte a token starts with after whitespace; 0 at the end.
    Byte peek()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
        return m_p != m_end ? *m_p : 0;
    }

    bool key();
    bool scalar(Byte first);
    bool literal(std::string_view word, const QString &text);
    bool number();
    // Past the closing quote; `escaped` tells whether the text holds escapes.
    bool skipString(bool &escaped);
    bool skipEscape();
    static QByteArray unescape(const Byte *from, const Byte *to);

    void take(QString text)
    {
        m_values[*m_slot] = std::move(text);
        m_found[*m_slot] = true;
        m_slot.reset();
    }
    bool picking() const { return m_depth == 1 && m_slot; }

    void push(bool array)
    {
        const auto word = static_cast<std::size_t>(m_depth / 64);
        if (word == m_kinds.size())
            m_kinds.push_back(0);
        const std::uint64_t bit = std::uint64_t{1} << (m_depth % 64);
        m_kinds[word] = array ? (m_kinds[word] | bit) : (m_kinds[word] & ~bit);
        ++m_depth;
    }
    bool inArray() const
    {
        const std::int64_t top = m_depth - 1;
        return (m_kinds[static_cast<std::size_t>(top / 64)] >> (top % 64)) & 1;
    }

    const Byte *m_p;
    const Byte *m_end;
    Separator m_separator;
    ShipmentValues m_values;
    std::array<bool, kReplyMembers.size()> m_found{};
    std::optional<std::size_t> m_slot;
    std::int64_t m_depth = 0;
    std::vector<std::uint64_t> m_kinds; // a bit per open container: 1 for an array
};

template<typename Separator>
bool ReplyScanner<Separator>::run()
{
    if (m_p != m_end && *m_p == 0xEF) {
        if (m_end - m_p < 3 || m_p[1] != 0xBB || m_p[2] != 0xBF)
            return false;
        m_p += 3;
    }
    // The reply must be an object.
    if (peek() != '{')
        return false;
    ++m_p;
    push(false);
    if (peek() == '}') {
        ++m_p;
        return peek() == 0;
    }
    for (;;) {
        // A member of an object or an element of an array comes next.
        if (!inArray()) {
            if (peek() != '"')
                return false;
            ++m_p;
            if (!key() || peek() != ':')
                return false;
            ++m_p;
        }
        const Byte first = peek();
        if (first == '{' || first == '[') {
            // An object or array member shows as an empty cell.
            if (picking())
                take(QString());
            ++m_p;
            const bool array = first == '[';
            push(array);
            if (peek() != (array ? ']' : '}'))
                continue;
            ++m_p;
            --m_depth;
        } else if (!scalar(first)) {
            return false;
        }
        // After a value: a comma, or the end of one or more containers.
        for (;;) {
            const Byte next = peek();
            if (next == ',') {
                ++m_p;
                break;
            }
            if (next != (inArray() ? ']' : '}'))
                return false;
            ++m_p;
            if (--m_depth == 0)
                return peek() == 0;
        }
    }
}

template<typename Separator>
bool ReplyScanner<Separator>::key()
{
    const Byte *begin = m_p;
    bool escaped = false;
    if (!skipString(escaped))
        return false;
    if (m_depth != 1)
        return true;
    m_slot.reset();
    const QByteArray decoded = escaped ? unescape(begin, m_p - 1) : QByteArray();
    const std::string_view name = escaped
        ? std::string_view(decoded.constData(), static_cast<std::size_t>(decoded.size()))
        : std::string_view(reinterpret_cast<const char *>(begin), static_cast<std::size_t>(m_p - 1 - begin));
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i) {
        if (name == kReplyMembers[i] && !m_found[i]) {
            m_slot = i;
            break;
        }
    }
    return true;
}

template<typename Separator>
bool ReplyScanner<Separator>::scalar(Byte first)
{
    switch (first) {
    case '"': {
        ++m_p;
        const Byte *begin = m_p;
        bool escaped = false;
        if (!skipString(escaped))
            return false;
        if (picking()) {
            take(escaped ? QString::fromUtf8(unescape(begin, m_p - 1))
                         : QString::fromUtf8(reinterpret_cast<const char *>(begin), m_p - 1 - begin));
        }
        return true;
    }
    case 't': {
        static const QString text = u"true"_s;
        return literal("true", text);
    }
    case 'f': {
        static const QString text = u"false"_s;
        return literal("false", text);
    }
    case 'n': {
        static const QString text = u"null"_s;
        return literal("null", text);
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return number();
    default:
        return false;
    }
}

template<typename Separator>
bool ReplyScanner<Separator>::literal(std::string_view word, const QString &text)
{
    if (static_cast<std::size_t>(m_end - m_p) < word.size()
        || std::memcmp(m_p, word.data(), word.size()) != 0)
        return false;
    m_p += word.size();
    if (picking())
        take(text);
    return true;
}

template<typename Separator>
bool ReplyScanner<Separator>::number()
{
    const Byte *begin = m_p;
    const auto digit = [this] { return m_p != m_end && *m_p >= '0' && *m_p <= '9'; };
    if (*m_p == '-')
        ++m_p;
    if (!digit())
        return false;
    if (*m_p++ != '0') {
        while (digit())
            ++m_p;
    }
    const std::int64_t intDigits = m_p - begin - (*begin == '-' ? 1 : 0);
    bool integer = true;
    if (m_p != m_end && *m_p == '.') {
        ++m_p;
        if (!digit())
            return false;
        while (digit())
            ++m_p;
        integer = false;
    }
    // The exponent, saturated: only whether it could overflow matters.
    std::int64_t exponent = 0;
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        bool negative = false;
        if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
            negative = *m_p++ == '-';
        if (!digit())
            return false;
        while (digit()) {
            exponent = std::min<std::int64_t>(exponent * 10 + (*m_p++ - '0'), 1'000'000);
        }
        if (negative)
            exponent = -exponent;
        integer = false;
    }
    // Below 10^307 whatever the digits, so finite: an unpicked number needs
    // no conversion.
    if (!picking() && intDigits + exponent <= 307)
        return true;
    const std::string_view raw(reinterpret_cast<const char *>(begin), static_cast<std::size_t>(m_p - begin));
    const char *rawEnd = raw.data() + raw.size();
    if (integer && picking()) {
        if (*begin == '-') {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(raw.data(), rawEnd, value);
            if (error == std::errc() && end == rawEnd) {
                take(QString::number(value));
                return true;
            }
        } else {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(raw.data(), rawEnd, value);
            if (error == std::errc() && end == rawEnd) {
                take(QString::number(value));
                return true;
            }
        }
        // Too long for 64 bits: read as a double, as nlohmann does.
    }
    const double value = readDouble(raw);
    if (!std::isfinite(value))
        return false;
    if (picking()) {
        // Integers too long for 64 bits are shown as written.
        take(isIntegerLiteral(raw) ? QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()))
                                   : formatGeneralNumber(value, m_separator()));
    }
    return true;
}

// What a byte inside a JSON string asks for: RFC 3629's well-formed UTF-8
// (Unicode's table 3-7), no control characters.
enum class StringByte : std::uint8_t {
    Plain, Quote, Backslash, Invalid,
    Lead2,       // C2..DF, then 80..BF
    LeadE0,      // then A0..BF 80..BF
    Lead3,       // E1..EC EE..EF, then 80..BF 80..BF
    LeadED,      // then 80..9F 80..BF
    LeadF0,      // then 90..BF 80..BF 80..BF
    Lead4,       // F1..F3, then 80..BF 80..BF 80..BF
    LeadF4,      // then 80..8F 80..BF 80..BF
};

constexpr std::array<StringByte, 256> kStringBytes = [] {
    std::array<StringByte, 256> table{};
    for (int b = 0; b < 256; ++b) {
        StringByte kind = StringByte::Invalid;
        if (b == '"')
            kind = StringByte::Quote;
        else if (b == '\\')
            kind = StringByte::Backslash;
        else if (b >= 0x20 && b < 0x80)
            kind = StringByte::Plain;
        else if (b >= 0xC2 && b <= 0xDF)
            kind = StringByte::Lead2;
        else if (b == 0xE0)
            kind = StringByte::LeadE0;
        else if (b == 0xED)
            kind = StringByte::LeadED;
        else if (b >= 0xE1 && b <= 0xEF)
            kind = StringByte::Lead3;
        else if (b == 0xF0)
            kind = StringByte::LeadF0;
        else if (b >= 0xF1 && b <= 0xF3)
            kind = StringByte::Lead4;
        else if (b == 0xF4)
            kind = StringByte::LeadF4;
        table[static_cast<std::size_t>(b)] = kind;
    }
    return table;
}();

template<typename Separator>
bool ReplyScanner<Separator>::skipString(bool &escaped)
{
    const auto continuation = [](Byte b) { return (b & 0xC0) == 0x80; };
    // The second byte of a sequence, in [low, high]; `total` bytes in all.
    const auto sequence = [&](Byte low, Byte high, int total) {
        if (m_end - m_p < total || m_p[1] < low || m_p[1] > high)
            return false;
        for (int i = 2; i < total; ++i) {
            if (!continuation(m_p[i]))
                return false;
        }
        m_p += total;
        return true;
    };
    for (;;) {
        while (m_p != m_end && kStringBytes[*m_p] == StringByte::Plain)
            ++m_p;
        if (m_p == m_end)
            return false;
        switch (kStringBytes[*m_p]) {
        case StringByte::Quote:
            ++m_p;
            return true;
        case StringByte::Backslash:
            escaped = true;
            if (!skipEscape())
                return false;
            break;
        case StringByte::Lead2:
            if (m_end - m_p < 2 || !continuation(m_p[1]))
                return false;
            m_p += 2;
            break;
        case StringByte::LeadE0:
            if (!sequence(0xA0, 0xBF, 3))
                return false;
            break;
        case StringByte::Lead3:
            if (!sequence(0x80, 0xBF, 3))
                return false;
            break;
        case StringByte::LeadED:
            if (!sequence(0x80, 0x9F, 3))
                return false;
            break;
        case StringByte::LeadF0:
            if (!sequence(0x90, 0xBF, 4))
                return false;
            break;
        case StringByte::Lead4:
            if (!sequence(0x80, 0xBF, 4))
                return false;
            break;
        case StringByte::LeadF4:
            if (!sequence(0x80, 0x8F, 4))
                return false;
            break;
        case StringByte::Plain:
        case StringByte::Invalid:
            return false;
        }
    }
}

template<typename Separator>
bool ReplyScanner<Separator>::skipEscape()
{
    // At the backslash.
    const auto codeUnit = [this](int &value) {
        if (m_end - m_p < 4 || !isHex(m_p[0]) || !isHex(m_p[1]) || !isHex(m_p[2]) || !isHex(m_p[3]))
            return false;
        value = (hexValue(m_p[0]) << 12) | (hexValue(m_p[1]) << 8) | (hexValue(m_p[2]) << 4) | hexValue(m_p[3]);
        m_p += 4;
        return true;
    };
    if (m_end - m_p < 2)
        return false;
    const Byte c = m_p[1];
    m_p += 2;
    switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
    case 'u': {
        int unit = 0;
        if (!codeUnit(unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit < 0xD800 || unit > 0xDBFF)
            return true;
        // A high surrogate: its low half must follow.
        if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
            return false;
        m_p += 2;
        int second = 0;
        return codeUnit(second) && second >= 0xDC00 && second <= 0xDFFF;
    }
    default:
        return false;
    }
}

template<typename Separator>
QByteArray ReplyScanner<Separator>::unescape(const Byte *from, const Byte *to)
{
    // The text is known to be well-formed here.
    QByteArray out;
    out.reserve(to - from);
    const auto unit = [](const Byte *p) {
        return (hexValue(p[0]) << 12) | (hexValue(p[1]) << 8) | (hexValue(p[2]) << 4) | hexValue(p[3]);
    };
    for (const Byte *p = from; p != to;) {
        if (*p != '\\') {
            out += char(*p++);
            continue;
        }
        const Byte c = p[1];
        p += 2;
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            char32_t code = static_cast<char32_t>(unit(p));
            p += 4;
            if (code >= 0xD800 && code <= 0xDBFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(unit(p + 2)) - 0xDC00);
                p += 6;
            }
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
            break;
        }
        default: out += char(c); break; // '"', '\\', '/'
        }
    }
    return out;
}

template<typename Separator>
ShipmentValues takeValues(const ReplyScanner<Separator> &scanner, int httpStatus)
{
    if (!scanner.foundAny())
        throw TrackingError(u"Сервис не вернул данных об отправлении (код ответа HTTP: %1)."_s.arg(httpStatus));
    return scanner.values();
}

template<typename Separator>
ShipmentValues parseUtf8Reply(QByteArrayView utf8, int httpStatus, Separator separator)
{
    ReplyScanner<Separator> scanner(utf8, std::move(separator));
    if (!scanner.run())
        throw TrackingError(u"Ответ сервиса не является объектом JSON (код ответа HTTP: %1)."_s.arg(httpStatus));
    return takeValues(scanner, httpStatus);
}

// The user's decimal separator, looked up only when a number needs it.
QString systemDecimalPoint()
{
    return QLocale::system().decimalPoint();
}

} // namespace

QString formatGeneralNumber(double value, QStringView decimalSeparator)
{
    if (std::isnan(value))
        return u"NAN"_s;
    if (std::isinf(value))
        return value < 0 ? u"-INF"_s : u"INF"_s;
    if (value == 0)
        return u"0"_s;

    // 15 significant digits, rounded once: "-d.dddddddddddddde-XX".
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const bool negative = sci.front() == '-';
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    int exponent = 0;
    const std::string_view expText = sci.substr(ePos + 1);
    std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0), expText.data() + expText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out;
    if (negative)
        out += QLatin1Char('-');
    const auto latin = [](std::string_view s) { return QLatin1StringView(s.data(), static_cast<qsizetype>(s.size())); };
    const std::string_view d(digits);
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const auto intDigits = static_cast<std::size_t>(exponent) + 1;
            if (d.size() <= intDigits) {
                out += latin(d);
                out += QString(static_cast<qsizetype>(intDigits - d.size()), QLatin1Char('0'));
            } else {
                out += latin(d.substr(0, intDigits));
                out += decimalSeparator;
                out += latin(d.substr(intDigits));
            }
        } else {
            out += QLatin1Char('0');
            out += decimalSeparator;
            out += QString(-exponent - 1, QLatin1Char('0'));
            out += latin(d);
        }
    } else {
        out += QLatin1Char(d.front());
        if (d.size() > 1) {
            out += decimalSeparator;
            out += latin(d.substr(1));
        }
        out += QLatin1Char('E');
        out += QString::number(exponent);
    }
    return out;
}

ShipmentValues parseReply(QStringView text, int httpStatus, QStringView decimalSeparator)
{
    return parseUtf8Reply(text.toUtf8(), httpStatus, [decimalSeparator] { return decimalSeparator.toString(); });
}

ShipmentValues parseReply(QStringView text, int httpStatus)
{
    return parseUtf8Reply(text.toUtf8(), httpStatus, systemDecimalPoint);
}

ShipmentValues decodeReply(const HttpResponse &response)
{
    // A UTF-8 body is read as it came, without decoding it to text and
    // encoding that again. Where that reading succeeds, every byte before
    // the end (or before a NUL byte, which ends the input) was well-formed
    // UTF-8, for which the round trip gives the same bytes less the leading
    // byte-order mark that QString::fromUtf8 drops: the result is the same.
    // Where it fails, malformed bytes may be what failed it, and the body
    // takes the long way, where they become replacement characters. The
    // charset test is decodeReplyBody's.
    const std::optional<QByteArray> charset = charsetParameter(response.contentType);
    if (!charset || charset->isEmpty() || charset->compare("utf-8", Qt::CaseInsensitive) == 0) {
        QByteArrayView body(response.body);
        if (body.startsWith("\xEF\xBB\xBF"))
            body = body.sliced(3);
        ReplyScanner scanner(body, systemDecimalPoint);
        if (scanner.run())
            return takeValues(scanner, response.statusCode);
    }
    return parseReply(decodeReplyBody(response.body, response.contentType), response.statusCode);
}
