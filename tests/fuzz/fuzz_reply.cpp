// parseReply and formatGeneralNumber. The first byte picks the mode:
//   % 3 == 0  the rest is a reply as the service might send it ('0' in seeds);
//   % 3 == 1  8 seed bytes, then five texts split at 0xFF: a reply is built
//             from them and must give them back exactly ('1');
//   % 3 == 2  8 bytes of a double and/or a decimal literal for the number
//             format ('2').
#include "FuzzCheck.h"

#include "TrackingError.h"
#include "TrackingReply.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

using namespace Qt::StringLiterals;

namespace {

using json = nlohmann::json;

// Handed to parseReply by every reply check and built into kLiterals, where 1.5 must be shown as
// "1,5". Being different from JSON's own point, it makes a decimal number that was passed through
// unformatted stand out as a mismatch.
constexpr QStringView kSeparator = u",";

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString show(const ShipmentValues &v)
{
    QStringList parts;
    for (const QString &s : v)
        parts << fuzzQuote(s);
    return parts.join(u", ");
}

// True for an optional minus sign followed by at least one ASCII digit, so "" and "-" fail, as do
// "1E20" and "1,5". The explicit range keeps out digits of other scripts, which QChar::isDigit
// would accept.
bool isDigits(QStringView s)
{
    if (s.startsWith(u'-'))
        s = s.sliced(1);
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// parseReply's whole contract as it shows to a caller.
std::optional<ShipmentValues> parseChecked(const QString &text)
{
    try {
        ShipmentValues v = parseReply(text, 200, kSeparator);
        // Whatever the reply contained, escaped lone surrogates included, each value handed to the
        // caller has to be well-formed UTF-16.
        for (const QString &s : v)
            FUZZ_CHECK(isWellFormedUtf16(s));
        return v;
    } catch (const TrackingError &e) {
        // The status goes into the message, which is shown to the user.
        FUZZ_CHECK(e.message().contains(u"200"));
        return std::nullopt;
    } catch (...) {
        fuzzFail("parseReply threw something other than TrackingError", __FILE__, __LINE__, fuzzQuote(text));
    }
}

// A second reading through nlohmann's DOM, where a callback drops any
// top-level key already seen, so the first occurrence wins there too.
void compareWithDom(const QString &text, const std::optional<ShipmentValues> &got)
{
    const QByteArray utf8 = text.toUtf8();
    std::set<std::string> seen;
    // Depth 1 means a key of the outermost object; deeper keys are left alone. Returning false
    // drops the key with its value: of {"status":"a","status":"b"} only "a" remains, where the DOM
    // by itself would keep "b".
    const json::parser_callback_t firstWins = [&seen](int depth, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::key && depth == 1)
            return seen.insert(parsed.get<std::string>()).second;
        return true;
    };
    // The final false turns exceptions off, so a syntax error comes back as a discarded value.
    // That case and a top-level value other than an object both require parseReply to have refused
    // the text.
    const json doc = json::parse(utf8.begin(), utf8.end(), firstWins, false);
    if (doc.is_discarded() || !doc.is_object()) {
        FUZZ_CHECK_MSG(!got, u"accepted what is no JSON object: "_s + fuzzQuote(text));
        return;
    }

    // Decides between acceptance and refusal: one known member is enough, even with the value
    // null, while {"id":1} has none and must be refused.
    bool any = false;
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i) {
        const auto it = doc.find(std::string(kReplyMembers[i]));
        if (it == doc.end()) {
            // A missing member is no reason for refusal by itself; if the reply was accepted, its
            // cell has to be empty.
            if (got)
                FUZZ_CHECK_MSG((*got)[i].isEmpty(), u"member absent but shown: "_s + fuzzQuote(text));
            continue;
        }
        any = true;
        // A refused reply has no values to compare. With any already set, the check after the loop
        // reports the refusal.
        if (!got)
            break;
        const QString &shown = (*got)[i];
        QString expected;
        switch (it->type()) {
        case json::value_t::string: expected = fromStd(it->get<std::string>()); break;
        case json::value_t::boolean: expected = it->get<bool>() ? u"true"_s : u"false"_s; break;
        case json::value_t::null: expected = u"null"_s; break;
        // The DOM uses this type only for literals with a minus sign; those without one arrive as
        // number_unsigned. A zero here can therefore only have been written as "-0".
        case json::value_t::number_integer:
            // Only "-0" makes a signed zero; the minus sign stays.
            expected = it->get<std::int64_t>() == 0 ? u"-0"_s : QString::number(it->get<std::int64_t>());
            break;
        case json::value_t::number_unsigned: expected = QString::number(it->get<std::uint64_t>()); break;
        case json::value_t::number_float:
            // An integer too long for 64 bits is shown as written; the DOM no
            // longer has the literal, so only its shape can be checked.
            expected = isDigits(shown) ? shown : formatGeneralNumber(it->get<double>(), kSeparator);
            break;
        default: break; // object or array: an empty cell
        }
        FUZZ_CHECK_MSG(shown == expected, u"member "_s + QString::number(qsizetype(i)) + u": shown "_s
                                              + fuzzQuote(shown) + u", DOM says "_s + fuzzQuote(expected)
                                              + u"\nreply: "_s + fuzzQuote(text));
    }
    if (any)
        FUZZ_CHECK_MSG(got.has_value(), u"rejected a reply with a member: "_s + fuzzQuote(text));
    else
        FUZZ_CHECK_MSG(!got, u"accepted a reply without members: "_s + fuzzQuote(text));
}

// Invalid UTF-8 turns into replacement characters here, before either reader sees it.
// compareWithDom encodes this repaired text again, so both readers judge the same input.
void checkRawReply(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    compareWithDom(text, parseChecked(text));
}

// ---- round trip -----------------------------------------------------------

// splitmix64: all structural choices come from the 8 seed bytes.
class Rng
{
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // The state itself only advances by a constant and the mixing works on a copy, so even a
        // zero seed, as an empty input gives, yields a varied sequence.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0. The slight bias of the remainder does not matter for
    // choosing test cases.
    unsigned below(unsigned n) { return unsigned(next() % n); }
    bool oneIn(unsigned n) { return below(n) == 0; }

private:
    std::uint64_t m_state;
};

QString whitespace(Rng &rng)
{
    // Three of the eight entries are empty, so that compact replies stay common beside those with
    // blanks, tabs and line ends.
    static constexpr QStringView kinds[] = {u"", u"", u"", u" ", u"\n", u"\t", u"\r\n", u"  \t "};
    return kinds[rng.below(std::size(kinds))].toString();
}

QString hex4(char16_t c, bool upper)
{
    QString h = QString::number(c, 16).rightJustified(4, u'0');
    return u"\\u"_s + (upper ? h.toUpper() : h);
}

// JSON string literal, each character written one of the legal ways.
QString jsonString(QStringView s, Rng &rng)
{
    QString out = u"\""_s;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const unsigned pick = rng.below(4);
        const bool upper = rng.oneIn(2);
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            // A pair stays whole: both raw or both escaped.
            if (pick == 0)
                out += hex4(c, upper) + hex4(s[i + 1].unicode(), upper);
            else
                out += s.sliced(i, 2);
            // The low half has been written together with the high one; without this step it would
            // appear twice.
            ++i;
            continue;
        }
        if (pick == 0) {
            out += hex4(c, upper);
            continue;
        }
        switch (c) {
        case u'"': out += u"\\\""_s; break;
        case u'\\': out += u"\\\\"_s; break;
        case u'/': out += pick == 1 ? u"\\/"_s : u"/"_s; break;
        case u'\b': out += u"\\b"_s; break;
        case u'\f': out += u"\\f"_s; break;
        case u'\n': out += u"\\n"_s; break;
        case u'\r': out += u"\\r"_s; break;
        case u'\t': out += u"\\t"_s; break;
        default:
            if (c < 0x20)
                out += hex4(c, upper);
            else
                out += QChar(c);
        }
    }
    return out + u'"';
}

// Non-string member values with the text the table must show for them.
struct Literal
{
    QStringView json;
    QStringView shown;
};
// Integers must appear as written, even beyond 64 bits, while numbers with a fraction or exponent
// go through the number format. 123456789012345.6 has 16 digits and rounds to 15, giving
// 123456789012346. The pair 0.00001 and 0.000009 sits on either side of the switch to exponents,
// as 1e2 and 1e15 do at the upper end. The nested objects repeat real member names, which must not
// be picked up from inside.
constexpr Literal kLiterals[] = {
    {u"true", u"true"},
    {u"false", u"false"},
    {u"null", u"null"},
    {u"{}", u""},
    {u"[]", u""},
    {u"{\"invoice\":\"inner\",\"status\":[1,{\"status\":2}]}", u""},
    {u"[\"invoice\",{\"adress\":null},[[]]]", u""},
    {u"0", u"0"},
    {u"-0", u"-0"},
    {u"42", u"42"},
    {u"-9223372036854775808", u"-9223372036854775808"},
    {u"18446744073709551615", u"18446744073709551615"},
    {u"18446744073709551616", u"18446744073709551616"},
    {u"-9223372036854775809", u"-9223372036854775809"},
    {u"123456789012345678901234567890", u"123456789012345678901234567890"},
    {u"1.5", u"1,5"},
    {u"2.50", u"2,5"},
    {u"3.0", u"3"},
    {u"-0.0", u"0"},
    {u"1e2", u"100"},
    {u"1E20", u"1E20"},
    {u"1e15", u"1E15"},
    {u"1.5e-7", u"1,5E-7"},
    {u"0.1", u"0,1"},
    {u"0.00001", u"0,00001"},
    {u"0.000009", u"9E-6"},
    {u"-12.25", u"-12,25"},
    {u"123456789012345.6", u"123456789012346"},
    {u"0.30000000000000004", u"0,3"},
};

// Keys a reader must not mistake for the five.
// (A char16_t array would end at its first NUL, hence the explicit length.)
constexpr QStringView kDecoyKeys[] = {
    u"Invoice", u"INVOICE", u"address", u"invoice ", u" status", u"invoic", u"statuss",
    u"date time", u"", QStringView(u"company\0", 8), u"weight", u"id", u"adress\u0301",
};

// Both parts are finished JSON text, so assemble adds only punctuation and whitespace. Kept in a
// list, members can repeat a key and hold a chosen order.
struct Member
{
    QString key;   // as written, escapes and all
    QString value; // as written
};

QString assemble(const QList<Member> &members, Rng &rng)
{
    QString out = whitespace(rng) + u'{';
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += u',';
        out += whitespace(rng) + members[i].key + whitespace(rng) + u':' + whitespace(rng) + members[i].value
            + whitespace(rng);
    }
    // An empty object has no member to bring whitespace with it, so the space between the braces
    // is added here.
    if (members.isEmpty())
        out += whitespace(rng);
    return out + u'}' + whitespace(rng);
}

// Builds a reply and, alongside it, the values it must show. The parser's result is compared with
// those and then with the DOM reading, so a wrong expectation in the generator would surface too.
void checkRoundTrip(QByteArrayView rest)
{
    // With fewer than eight bytes the rest of the seed stays zero, and the slice below then leaves
    // nothing for the texts, which all become empty.
    std::uint64_t seed = 0;
    std::memcpy(&seed, rest.data(), std::min<std::size_t>(sizeof seed, std::size_t(rest.size())));
    rest = rest.sliced(std::min<qsizetype>(qsizetype(sizeof seed), rest.size()));
    Rng rng(seed);

    // Five texts split at 0xFF; the last takes whatever remains.
    ShipmentValues texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // 0xFF never occurs in valid UTF-8, so splitting there cuts no character apart. "a", 0xFF,
        // "b" gives "a" and "b"; the second search finds nothing, takes the remainder, and the
        // other three texts are empty.
        qsizetype end = i + 1 < texts.size() ? rest.indexOf('\xFF') : -1;
        if (end < 0)
            end = rest.size();
        texts[i] = QString::fromUtf8(rest.first(end));
        rest = rest.sliced(std::min(end + 1, rest.size()));
    }

    // Members in a random order; some left out, some replaced by other types.
    int order[5] = {0, 1, 2, 3, 4};
    // Fisher-Yates shuffle: each place from the last down swaps with one at or below it, itself
    // included.
    for (int i = 4; i > 0; --i)
        std::swap(order[i], order[rng.below(unsigned(i) + 1)]);

    ShipmentValues expected;
    QList<Member> members;
    // Index in members of the first occurrence of each slot, or -1 if it was left out. Every later
    // insertion has to keep these indexes right, since duplicates are placed by them.
    QList<qsizetype> positionOf(5, -1);
    bool any = false;
    for (int slot : order) {
        // The slot's expected value stays empty, which is what an accepted reply must show for an
        // absent member.
        if (rng.oneIn(8))
            continue;
        const QString key = jsonString(QString::fromLatin1(kReplyMembers[slot].data(),
                                                           qsizetype(kReplyMembers[slot].size())), rng);
        if (rng.oneIn(4)) {
            const Literal &lit = kLiterals[rng.below(std::size(kLiterals))];
            members.append({key, lit.json.toString()});
            expected[slot] = lit.shown.toString();
        } else if (rng.oneIn(8)) {
            // Covers the whole signed 64-bit range; the same decimal text serves as JSON and as
            // the expected cell.
            const auto n = std::int64_t(rng.next());
            members.append({key, QString::number(n)});
            expected[slot] = QString::number(n);
        } else {
            members.append({key, jsonString(texts[slot], rng)});
            expected[slot] = texts[slot];
        }
        positionOf[slot] = members.size() - 1;
        any = true;
    }

    // Decoys anywhere, then duplicates somewhere after the member they repeat.
    for (unsigned n = rng.below(4); n > 0; --n) {
        const QString key = jsonString(kDecoyKeys[rng.below(std::size(kDecoyKeys))], rng);
        const QString value = rng.oneIn(2) ? kLiterals[rng.below(std::size(kLiterals))].json.toString()
                                           : jsonString(u"decoy", rng);
        // May be any place from the front to the end, and is 0 if there are no members yet.
        const auto at = qsizetype(rng.below(unsigned(members.size()) + 1));
        members.insert(at, {key, value});
        // Members at or behind the insertion point move up by one: a decoy put at 2 shifts the
        // member at 2 to 3 and leaves the one at 1.
        for (qsizetype &p : positionOf) {
            if (p >= at)
                ++p;
        }
    }
    for (int slot = 0; slot < 5; ++slot) {
        // Only a member already present may be repeated. Otherwise the duplicate would be the
        // first occurrence and change what is expected.
        if (positionOf[slot] < 0 || !rng.oneIn(3))
            continue;
        const QString key = jsonString(QString::fromLatin1(kReplyMembers[slot].data(),
                                                           qsizetype(kReplyMembers[slot].size())), rng);
        const QString value = rng.oneIn(2) ? kLiterals[rng.below(std::size(kLiterals))].json.toString()
                                           : jsonString(texts[(slot + 1) % 5] + u"-dup"_s, rng);
        const qsizetype after = positionOf[slot] + 1;
        // For a member at 1 among four, after is 2 and the place is 2, 3 or 4. It is never before
        // the original, so the first occurrence remains the one that counts.
        const auto at = after + qsizetype(rng.below(unsigned(members.size() - after) + 1));
        members.insert(at, {key, value});
        for (qsizetype &p : positionOf) {
            if (p >= at)
                ++p;
        }
    }

    const QString reply = assemble(members, rng);
    const std::optional<ShipmentValues> got = parseChecked(reply);
    // Decoys do not set any, so a reply made of nothing but decoys must be refused.
    if (!any) {
        FUZZ_CHECK_MSG(!got, u"accepted a reply without members: "_s + fuzzQuote(reply));
    } else {
        FUZZ_CHECK_MSG(got.has_value(), u"rejected: "_s + fuzzQuote(reply));
        FUZZ_CHECK_MSG(*got == expected, u"reply: "_s + fuzzQuote(reply) + u"\nshown:    "_s + show(*got)
                                             + u"\nexpected: "_s + show(expected));
    }
    compareWithDom(reply, got);
}

// ---- number format --------------------------------------------------------

void checkNumber(double value)
{
    const QString comma = formatGeneralNumber(value, u",");
    const QString dot = formatGeneralNumber(value, u".");
    const QString detail = u"value "_s + QString::number(value, 'g', 17) + u" shown "_s + fuzzQuote(comma);
    FUZZ_CHECK_MSG(QString(comma).replace(u',', u'.') == dot, detail);
    // A separator of several characters must go in whole: 1.5 becomes "1<sep>5". The copy is
    // needed because replace changes its string in place.
    FUZZ_CHECK_MSG(formatGeneralNumber(value, u"<sep>") == QString(comma).replace(u","_s, u"<sep>"_s), detail);

    if (std::isnan(value)) {
        FUZZ_CHECK_MSG(dot == u"NAN", detail);
        return;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK_MSG(dot == (value < 0 ? u"-INF" : u"INF"), detail);
        return;
    }
    // Holds for -0.0 as well, so a floating-point zero loses its sign, unlike the integer literal
    // "-0" in a reply.
    if (value == 0) {
        FUZZ_CHECK_MSG(dot == u"0", detail);
        return;
    }

    // The same value rounded to 15 significant digits, independently.
    char ref[40];
    // One digit before the point and 14 after it make 15. The exponent is read from this rounded
    // text: 999999999999999.9 becomes 1.00000000000000e+15, so it counts as 15 and not 14.
    std::snprintf(ref, sizeof ref, "%.14e", value);
    const double rounded = std::strtod(ref, nullptr);
    const int exponent = std::atoi(std::strchr(ref, 'e') + 1);

    const QByteArray text = dot.toLatin1();
    // Characters outside Latin-1 were turned into '?' by toLatin1 and fail here too.
    for (char c : text)
        FUZZ_CHECK_MSG((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'E', detail);
    double back = 0;
    const auto parsed = std::from_chars(text.constBegin(), text.constEnd(), back);
    FUZZ_CHECK_MSG(parsed.ptr == text.constEnd(), detail);
    if (std::isinf(rounded)) {
        // Values within half a unit of the 15th digit below DBL_MAX round up
        // to 1.79769313486232E308, which no double holds: the text is still
        // the right one, it just cannot be read back.
        FUZZ_CHECK_MSG(parsed.ec == std::errc::result_out_of_range, detail);
        FUZZ_CHECK_MSG(text == (value < 0 ? "-1.79769313486232E308" : "1.79769313486232E308"), detail);
        return;
    }
    FUZZ_CHECK_MSG(parsed.ec == std::errc(), detail);
    // Exact comparison is right here: both sides are conversions of a decimal text, and the same
    // decimal gives the same nearest double.
    FUZZ_CHECK_MSG(back == rounded, detail + u" expected the value of "_s + QString::fromLatin1(ref));

    const qsizetype e = text.indexOf('E');
    const bool scientific = e >= 0;
    // Plain notation covers exponents -5 to 14, so 0.00001 is written out while 9E-6 is not.
    FUZZ_CHECK_MSG(scientific == !(exponent >= -5 && exponent < 15), detail);
    QByteArray mantissa = scientific ? text.first(e) : text;
    if (mantissa.startsWith('-'))
        mantissa = mantissa.sliced(1);
    FUZZ_CHECK_MSG(!mantissa.isEmpty() && !mantissa.startsWith('.') && !mantissa.endsWith('.'), detail);
    // Trailing zeros are barred only behind a separator; in 100 they carry the magnitude.
    if (mantissa.contains('.'))
        FUZZ_CHECK_MSG(!mantissa.endsWith('0'), detail);
    if (scientific) {
        // One non-zero digit before the separator; exponent without '+' or zeros.
        FUZZ_CHECK_MSG(mantissa[0] != '0' && (mantissa.size() == 1 || mantissa[1] == '.'), detail);
        const QByteArray exp = text.sliced(e + 1);
        const QByteArray digits = exp.startsWith('-') ? exp.sliced(1) : exp;
        FUZZ_CHECK_MSG(!digits.isEmpty() && digits[0] != '0', detail);
        FUZZ_CHECK_MSG(exp.toInt() == exponent, detail);
    } else if (!mantissa.startsWith("0")) {
        // For 12.25 the exponent is 1 and the point stands at index 2. Texts starting with 0 are
        // below one and do not follow this rule.
        FUZZ_CHECK_MSG(mantissa.indexOf('.') < 0 || mantissa.indexOf('.') == exponent + 1, detail);
    }
    // Zeros at either end only place the point and do not count as precision: 0.00001 reduces to
    // "1", and so does 100.
    QByteArray significant = mantissa;
    significant.replace(".", "");
    while (significant.startsWith('0'))
        significant = significant.sliced(1);
    while (significant.endsWith('0'))
        significant.chop(1);
    FUZZ_CHECK_MSG(significant.size() >= 1 && significant.size() <= 15, detail);
}

void checkNumbers(QByteArrayView rest)
{
    // The raw bytes reach every kind of double, NaN, infinities and subnormals included; missing
    // bytes are zero, so an empty input checks 0.0.
    double bits = 0;
    std::memcpy(&bits, rest.data(), std::min<std::size_t>(sizeof bits, std::size_t(rest.size())));
    checkNumber(bits);
    // Decimal literals let the fuzzer aim at rounding borders.
    const std::string literal(rest.data(), std::size_t(rest.size()));
    double value = 0;
    // The same bytes are read again as text. A number at the front is enough, as what follows it
    // is ignored, and a literal out of range is skipped.
    const auto parsed = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (parsed.ec == std::errc())
        checkNumber(value);
}

} // namespace

// libFuzzer calls this once per input. The first byte only picks the mode, so the seeds can start
// with a readable digit: '0' is 48 and gives 0, '1' gives 1 and '2' gives 2. The view points into
// the fuzzer's buffer and is valid only during the call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: checkRawReply(rest); break;
    case 1: checkRoundTrip(rest); break;
    default: checkNumbers(rest); break;
    }
    return 0;
}
