#include "TrackingReply.h"

#include "ReplyCharset.h"
#include "TrackingError.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::json;

bool isIntegerLiteral(const std::string &raw)
{
    const auto digits = std::string_view(raw).substr(raw.starts_with('-') ? 1 : 0);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Picks the five members out of the top-level object while nlohmann's parser
// streams; no document is built. Only the members it keeps are turned into
// QStrings.
class MemberPicker final
{
public:
    using string_t = json::string_t;

    // Without a separator, the user's locale gives it when a number needs one.
    explicit MemberPicker(std::optional<QString> decimalSeparator) : m_separator(std::move(decimalSeparator)) {}

    bool null() { return scalar([] { return u"null"_s; }); }
    bool boolean(bool value)
    {
        return scalar([value] { return value ? u"true"_s : u"false"_s; });
    }
    // nlohmann hands a literal with a minus sign over as signed and any other
    // as unsigned, so a signed zero was written "-0".
    bool number_integer(json::number_integer_t value)
    {
        return scalar([value] { return value == 0 ? u"-0"_s : QString::number(value); });
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        return scalar([value] { return QString::number(value); });
    }
    // Integers too long for 64 bits arrive here too, with their text.
    bool number_float(json::number_float_t value, const string_t &raw)
    {
        return scalar([&] {
            return isIntegerLiteral(raw) ? QString::fromLatin1(raw.data(), qsizetype(raw.size()))
                                         : formatGeneralNumber(value, separator());
        });
    }
    bool string(string_t &value)
    {
        return scalar([&value] { return QString::fromUtf8(value.data(), qsizetype(value.size())); });
    }
    bool binary(json::binary_t &) { return false; }

    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    // The reply itself must be an object.
    bool start_array(std::size_t) { return m_depth != 0 && open(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        if (m_depth != 1)
            return true;
        m_slot.reset();
        for (std::size_t i = 0; i < kReplyMembers.size(); ++i) {
            // The first occurrence of a name wins.
            if (name == kReplyMembers[i] && !m_found[i]) {
                m_slot = i;
                break;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    bool foundAny() const { return std::find(m_found.begin(), m_found.end(), true) != m_found.end(); }
    const ShipmentValues &values() const { return m_values; }

private:
    template<typename Text>
    bool scalar(Text text)
    {
        if (m_depth == 0)
            return false;
        if (m_depth == 1 && m_slot)
            take(text());
        return true;
    }

    bool open()
    {
        // An object or array member shows as an empty cell.
        if (m_depth == 1 && m_slot)
            take(QString());
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        return true;
    }

    void take(QString text)
    {
        m_values[*m_slot] = std::move(text);
        m_found[*m_slot] = true;
        m_slot.reset();
    }

    QStringView separator()
    {
        if (!m_separator)
            m_separator = QLocale::system().decimalPoint();
        return *m_separator;
    }

    std::optional<QString> m_separator;
    ShipmentValues m_values;
    std::array<bool, kReplyMembers.size()> m_found{};
    std::optional<std::size_t> m_slot;
    std::size_t m_depth = 0;
};

// True when the whole text is one JSON object. nlohmann skips a leading
// byte-order mark and ends the input at a NUL byte where a token would start.
bool pickMembers(QByteArrayView utf8, MemberPicker &picker)
{
    return json::sax_parse(utf8.begin(), utf8.end(), &picker);
}

// "(код ответа HTTP: 500)", and the proxy that passed the reply on.
QString sourceText(const ReplySource &source)
{
    QString text = u"(код ответа HTTP: %1)"_s.arg(source.httpStatus);
    if (!source.viaProxy.isEmpty())
        text += u", через прокси-сервер "_s + source.viaProxy;
    return text;
}

ShipmentValues valuesOf(const MemberPicker &picker, const ReplySource &source)
{
    if (!picker.foundAny())
        throw TrackingError(u"Сервис не вернул данных об отправлении %1."_s.arg(sourceText(source)));
    return picker.values();
}

ShipmentValues parseUtf8Reply(QByteArrayView utf8, const ReplySource &source, std::optional<QString> decimalSeparator)
{
    // 204 and 304 carry no body at all, and some services answer 200 with none.
    if (utf8.trimmed().isEmpty())
        throw TrackingError(u"Сервис ответил без данных: ответ пуст %1."_s.arg(sourceText(source)));
    MemberPicker picker(std::move(decimalSeparator));
    if (!pickMembers(utf8, picker))
        throw TrackingError(u"Ответ сервиса не является объектом JSON %1."_s.arg(sourceText(source)));
    return valuesOf(picker, source);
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

ShipmentValues parseReply(QStringView text, const ReplySource &source, QStringView decimalSeparator)
{
    return parseUtf8Reply(text.toUtf8(), source, decimalSeparator.toString());
}

ShipmentValues parseReply(QStringView text, const ReplySource &source)
{
    return parseUtf8Reply(text.toUtf8(), source, std::nullopt);
}

ShipmentValues decodeReply(const HttpResponse &response)
{
    // The window's way, step for step: the body to text by its charset
    // (malformed bytes become replacement characters), then the text.
    return parseReply(decodeReplyBody(response.body, response.contentType), {response.statusCode, response.viaProxy});
}
