#include "CyrillicCodePages.h"
#include "ReplyCharset.h"
#include "TrackingError.h"
#include "TrackingReply.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

using namespace Qt::StringLiterals;

class TestReply final : public QObject
{
    Q_OBJECT

private slots:
    void decodesMembers_data();
    void decodesMembers();
    void rejectsWhatIsNotShipmentData_data();
    void rejectsWhatIsNotShipmentData();
    void formatsNonIntegerNumbers_data();
    void formatsNonIntegerNumbers();
    void usesTheUsersDecimalSeparator();
    void findsCharsetParameter_data();
    void findsCharsetParameter();
    void decodesBodyByCharset_data();
    void decodesBodyByCharset();
    void ownCodePagesMatchQt_data();
    void ownCodePagesMatchQt();
};

void TestReply::decodesMembers_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected");

    const QStringList sample{u"A-1"_s, u"01.02.2016 10:00"_s, u"X"_s, u"Y"_s, u"Z"_s};
    QTest::newRow("five strings and an extra member")
        << uR"({"invoice":"A-1","datetime":"01.02.2016 10:00","company":"X","adress":"Y","status":"Z","weight":"2 кг"})"_s
        << sample;
    QTest::newRow("reverse order")
        << uR"({"status":"Z","adress":"Y","company":"X","datetime":"01.02.2016 10:00","invoice":"A-1"})"_s
        << sample;
    QTest::newRow("first duplicate wins")
        << uR"({"status":"first","status":"second","invoice":"1","invoice":"2"})"_s
        << QStringList{u"1"_s, {}, {}, {}, u"first"_s};
    QTest::newRow("names are case-sensitive")
        << uR"({"Status":"no","INVOICE":"no","adress":"yes","address":"no"})"_s
        << QStringList{{}, {}, {}, u"yes"_s, {}};
    QTest::newRow("escaped Cyrillic")
        << uR"({"status":"\u0414\u043e\u0441\u0442\u0430\u0432\u043b\u0435\u043d\u043e"})"_s
        << QStringList{{}, {}, {}, {}, u"Доставлено"_s};
    QTest::newRow("raw Cyrillic")
        << uR"({"status":"Доставлено"})"_s
        << QStringList{{}, {}, {}, {}, u"Доставлено"_s};
    QTest::newRow("escapes and a surrogate pair")
        << uR"({"company":"\"Q\"\t\\\/\ud83d\udce6"})"_s
        << QStringList{{}, {}, u"\"Q\"\t\\/\U0001F4E6"_s, {}, {}};
    QTest::newRow("types")
        << uR"({"invoice":12345,"datetime":null,"company":true,"adress":false,"status":{"a":[1,{"status":"deep"}]}})"_s
        << QStringList{u"12345"_s, u"null"_s, u"true"_s, u"false"_s, QString()};
    QTest::newRow("array member is empty")
        << uR"({"invoice":[1,2],"status":"ok"})"_s << QStringList{{}, {}, {}, {}, u"ok"_s};
    QTest::newRow("integers keep their digits")
        << uR"({"invoice":123456789012345678901234567890,"datetime":-42,"company":18446744073709551615,"adress":-9223372036854775809})"_s
        << QStringList{u"123456789012345678901234567890"_s, u"-42"_s, u"18446744073709551615"_s,
                       u"-9223372036854775809"_s, {}};
    QTest::newRow("a written minus sign stays on zero")
        << uR"({"invoice":-0,"datetime":0,"company":-0.0,"adress":-0e5})"_s
        << QStringList{u"-0"_s, u"0"_s, u"0"_s, u"0"_s, {}};
    QTest::newRow("floats in general format")
        << uR"({"invoice":1.5,"datetime":1e20,"company":0.000001,"adress":2.50,"status":1e2})"_s
        << QStringList{u"1.5"_s, u"1E20"_s, u"1E-6"_s, u"2.5"_s, u"100"_s};
    QTest::newRow("nested members named alike are ignored")
        << uR"({"x":{"invoice":"inner"},"invoice":"outer"})"_s
        << QStringList{u"outer"_s, {}, {}, {}, {}};
    QTest::newRow("blanks and a byte-order mark around the object")
        << u"\uFEFF \r\n{\"invoice\" : \"1\"}\n "_s << QStringList{u"1"_s, {}, {}, {}, {}};
    QTest::newRow("NUL escape kept")
        << uR"({"invoice":"a\u0000b"})"_s << QStringList{QString(u"a\0b"_s), {}, {}, {}, {}};
}

void TestReply::decodesMembers()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);

    const ShipmentValues values = parseReply(reply, 200, u".");
    QCOMPARE(QStringList(values.begin(), values.end()), expected);
}

void TestReply::rejectsWhatIsNotShipmentData_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString notObject = u"Ответ сервиса не является объектом JSON (код ответа HTTP: %1)."_s;
    const QString noData = u"Сервис не вернул данных об отправлении (код ответа HTTP: %1)."_s;
    const QString empty = u"Сервис ответил без данных: ответ пуст (код ответа HTTP: %1)."_s;
    QTest::newRow("empty body") << QString() << 200 << empty.arg(200);
    QTest::newRow("204 No Content") << QString() << 204 << empty.arg(204);
    QTest::newRow("304 Not Modified") << QString() << 304 << empty.arg(304);
    QTest::newRow("blank body") << u" \r\n"_s << 200 << empty.arg(200);
    QTest::newRow("HTML error page") << u"<html><body>Internal Server Error</body></html>"_s << 500 << notObject.arg(500);
    QTest::newRow("array") << uR"([{"invoice":"1"}])"_s << 200 << notObject.arg(200);
    QTest::newRow("bare string") << uR"("invoice")"_s << 200 << notObject.arg(200);
    QTest::newRow("bare number") << u"42"_s << 200 << notObject.arg(200);
    QTest::newRow("truncated object") << uR"({"invoice":"1","status":"2")"_s << 200 << notObject.arg(200);
    QTest::newRow("trailing garbage") << uR"({"invoice":"1"} x)"_s << 200 << notObject.arg(200);
    QTest::newRow("two objects") << uR"({"invoice":"1"}{"invoice":"2"})"_s << 200 << notObject.arg(200);
    // The display rule would show the lone code unit; nlohmann's lexer
    // rejects an unpaired surrogate escape, and with it the whole reply.
    QTest::newRow("lone surrogate escape") << uR"({"invoice":"\ud800"})"_s << 200 << notObject.arg(200);
    QTest::newRow("lone low surrogate escape") << uR"({"invoice":"\udc00"})"_s << 200 << notObject.arg(200);
    QTest::newRow("raw control character") << u"{\"invoice\":\"a\x01\"}"_s << 200 << notObject.arg(200);
    QTest::newRow("single quotes") << u"{'invoice':'1'}"_s << 200 << notObject.arg(200);
    QTest::newRow("no member of ours") << uR"({"error":"Отправление не найдено"})"_s << 404 << noData.arg(404);
    QTest::newRow("empty object") << u"{}"_s << 200 << noData.arg(200);
}

void TestReply::rejectsWhatIsNotShipmentData()
{
    QFETCH(QString, reply);
    QFETCH(int, status);
    QFETCH(QString, message);

    try {
        parseReply(reply, status, u".");
        QFAIL("the reply was accepted");
    } catch (const TrackingError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestReply::formatsNonIntegerNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("1.5") << 1.5 << u"1,5"_s;
    QTest::newRow("2.50") << 2.50 << u"2,5"_s;
    QTest::newRow("1e2") << 1e2 << u"100"_s;
    QTest::newRow("1e20") << 1e20 << u"1E20"_s;
    QTest::newRow("1.5e20") << 1.5e20 << u"1,5E20"_s;
    QTest::newRow("0.000001") << 0.000001 << u"1E-6"_s;
    QTest::newRow("0.00001") << 0.00001 << u"0,00001"_s;
    QTest::newRow("0.0000123") << 0.0000123 << u"0,0000123"_s;
    QTest::newRow("negative small") << -0.0000015 << u"-1,5E-6"_s;
    QTest::newRow("zero") << 0.0 << u"0"_s;
    QTest::newRow("negative zero") << -0.0 << u"0"_s;
    QTest::newRow("15 digits before the point") << 123456789012345.0 << u"123456789012345"_s;
    QTest::newRow("16 digits before the point") << 1234567890123456.0 << u"1,23456789012346E15"_s;
    QTest::newRow("rounded to 15 digits") << 0.1 + 0.2 << u"0,3"_s;
    QTest::newRow("1/3") << 1.0 / 3 << u"0,333333333333333"_s;
    QTest::newRow("rounding carries into the exponent") << 999999999999999.9 << u"1E15"_s;
    QTest::newRow("negative") << -273.15 << u"-273,15"_s;
    QTest::newRow("largest double") << 1.7976931348623157e308 << u"1,79769313486232E308"_s;
    QTest::newRow("smallest subnormal") << 4.9406564584124654e-324 << u"4,94065645841247E-324"_s;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"INF"_s;
}

void TestReply::formatsNonIntegerNumbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatGeneralNumber(value, u","), text);
}

void TestReply::usesTheUsersDecimalSeparator()
{
    const QString reply = uR"({"invoice":1.5})"_s;
    QCOMPARE(parseReply(reply, 200, u",")[0], u"1,5"_s);
    QCOMPARE(parseReply(reply, 200, u".")[0], u"1.5"_s);

    // Without a separator given, the user's locale decides.
    QCOMPARE(parseReply(reply, 200)[0], u"1"_s + QLocale::system().decimalPoint() + u"5"_s);
}

void TestReply::findsCharsetParameter_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("found");

    QTest::newRow("none") << "application/json"_ba << QByteArray() << false;
    QTest::newRow("empty header") << QByteArray() << QByteArray() << false;
    QTest::newRow("plain") << "application/json; charset=windows-1251"_ba << "windows-1251"_ba << true;
    QTest::newRow("any case, blanks") << "text/html;  CharSet = KOI8-R ;x=y"_ba << "KOI8-R"_ba << true;
    QTest::newRow("first charset part wins") << "a/b; charset=koi8-r; charset=utf-8"_ba << "koi8-r"_ba << true;
    QTest::newRow("two equals signs") << "a/b; charset=a=b"_ba << QByteArray() << false;
    QTest::newRow("no equals sign") << "a/b; charset"_ba << QByteArray() << false;
    QTest::newRow("quoted") << "a/b; charset=\"windows-1251\""_ba << "windows-1251"_ba << true;
    QTest::newRow("charset first") << "charset=cp1251"_ba << "cp1251"_ba << true;
}

void TestReply::findsCharsetParameter()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, charset);
    QFETCH(bool, found);

    const auto name = charsetParameter(contentType);
    QCOMPARE(name.has_value(), found);
    if (found)
        QCOMPARE(*name, charset);
}

// The body to text by the charset its Content-Type names, then the text to
// values, as the window does it. Malformed bytes become replacement
// characters on the way.
void TestReply::decodesBodyByCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");

    const auto utf16le = [](const QString &text) { return QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text)); };
    const QByteArray cyrillic = uR"({"invoice":1,"status":"Доставлено"})"_s.toUtf8();
    QTest::newRow("no charset is UTF-8") << "application/json"_ba << cyrillic << u"Доставлено"_s;
    QTest::newRow("empty charset is UTF-8") << "application/json; charset="_ba << cyrillic << u"Доставлено"_s;
    QTest::newRow("UTF-8 in capitals, byte-order mark") << "application/json; charset=UTF-8"_ba
                                                        << "\xEF\xBB\xBF"_ba + cyrillic << u"Доставлено"_s;
    QTest::newRow("malformed bytes become replacement characters")
        << "application/json; charset=utf-8"_ba << "{\"status\":\"a\xFF" "b\"}"_ba << u"a\uFFFDb"_s;
    QTest::newRow("a NUL byte ends the reply") << "application/json"_ba << "{\"status\":\"ok\"}\0\xFF}"_ba
                                               << u"ok"_s;
    QTest::newRow("windows-1251") << "text/html; charset=windows-1251"_ba
                                  << "{\"status\":\"\xC4\xEE\xF1\xF2\xE0\xE2\xEB\xE5\xED\xEE\"}"_ba
                                  << u"Доставлено"_s;
    QTest::newRow("koi8-r") << "application/json; charset=koi8-r"_ba << "{\"status\":\"\xf0\xd2\xc9\"}"_ba
                            << u"При"_s;
    QTest::newRow("UTF-16LE") << "application/json; charset=utf-16le"_ba << utf16le(QString::fromUtf8(cyrillic))
                              << u"Доставлено"_s;
    QTest::newRow("UTF-16 pair kept") << "application/json; charset=utf-16le"_ba
                                      << utf16le(u"{\"status\":\"\U0001F4E6\"}"_s) << u"\U0001F4E6"_s;
    QTest::newRow("UTF-16 lone surrogate becomes replacement")
        << "application/json; charset=utf-16le"_ba
        << utf16le(u"{\"status\":\""_s) + "\x00\xd8"_ba + utf16le(u"a\"}"_s) << u"\uFFFDa"_s;
}

void TestReply::decodesBodyByCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, status);

    const ShipmentValues values = decodeReply(HttpResponse{200, contentType, body, {}, {}});
    QCOMPARE(values[4], status);
}

void TestReply::ownCodePagesMatchQt_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("windows-1251") << "windows-1251"_ba;
    QTest::newRow("koi8-r") << "KOI8-R"_ba;
}

void TestReply::ownCodePagesMatchQt()
{
    // Where Qt has ICU, our tables must agree with it on every byte.
    QFETCH(QByteArray, charset);
    QStringDecoder icu(charset.constData());
    if (!icu.isValid())
        QSKIP("this Qt has no ICU to compare with");
    QByteArray every(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        every[b] = char(b);
    QCOMPARE(decodeCyrillicCodePage(charset, every).value(), icu(every));
    QVERIFY(!decodeCyrillicCodePage("x-martian", every));
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
