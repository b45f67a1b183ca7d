#include "TrackingReply.h"

#include "ReplyCharset.h"
#include "TrackingError.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::json;

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool isIntegerLiteral(const std::string &raw)
{
    if (raw.empty())
        return false;
    for (std::size_t i = raw[0] == '-' ? 1 : 0; i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9')
            return false;
    }
    return true;
}

// Picks the five members out of the top-level object while the parser
// streams. No document is built, so deep nesting or a huge reply costs no
// memory beyond the parser's own stack of open containers.
class MemberPicker final : public nlohmann::json_sax<json>
{
public:
    explicit MemberPicker(QStringView decimalSeparator) : m_decimalSeparator(decimalSeparator) {}

    bool null() override { return scalar(u"null"_s); }
    bool boolean(bool val) override { return scalar(val ? u"true"_s : u"false"_s); }
    bool number_integer(number_integer_t val) override { return scalar(QString::number(val)); }
    bool number_unsigned(number_unsigned_t val) override { return scalar(QString::number(val)); }
    bool number_float(number_float_t val, const string_t &raw) override
    {
        if (m_depth != 1 || !m_slot)
            return topLevelScalar();
        // Integers too long for 64 bits arrive here; they are shown as written.
        return scalar(isIntegerLiteral(raw) ? QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()))
                                            : formatGeneralNumber(val, m_decimalSeparator));
    }
    bool string(string_t &val) override
    {
        if (m_depth != 1 || !m_slot)
            return topLevelScalar();
        return scalar(fromStd(val));
    }
    bool binary(binary_t &) override { return topLevelScalar(); }

    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        if (m_depth == 0)
            return false; // the reply must be an object
        return open();
    }
    bool end_array() override { return close(); }

    bool key(string_t &val) override
    {
        if (m_depth != 1)
            return true;
        m_slot.reset();
        for (std::size_t i = 0; i < kReplyMembers.size(); ++i) {
            if (val == kReplyMembers[i] && !m_found[i]) {
                m_slot = i;
                break;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

    const ShipmentValues &values() const { return m_values; }
    bool foundAny() const { return std::find(m_found.begin(), m_found.end(), true) != m_found.end(); }

private:
    bool topLevelScalar() const { return m_depth != 0; }

    bool scalar(QString text)
    {
        if (m_depth == 0)
            return false;
        if (m_depth == 1 && m_slot)
            take(std::move(text));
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

    QStringView m_decimalSeparator;
    ShipmentValues m_values;
    std::array<bool, kReplyMembers.size()> m_found{};
    std::optional<std::size_t> m_slot;
    int m_depth = 0;
};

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
    const QByteArray utf8 = text.toUtf8();
    MemberPicker picker(decimalSeparator);
    const bool parsed = json::sax_parse(utf8.constBegin(), utf8.constEnd(), &picker,
                                        json::input_format_t::json, true);
    if (!parsed)
        throw TrackingError(u"Ответ сервиса не является объектом JSON (код ответа HTTP: %1)."_s.arg(httpStatus));
    if (!picker.foundAny())
        throw TrackingError(u"Сервис не вернул данных об отправлении (код ответа HTTP: %1)."_s.arg(httpStatus));
    return picker.values();
}

ShipmentValues parseReply(QStringView text, int httpStatus)
{
    return parseReply(text, httpStatus, QLocale::system().decimalPoint());
}

ShipmentValues decodeReply(const HttpResponse &response)
{
    return parseReply(decodeReplyBody(response.body, response.contentType), response.statusCode);
}
