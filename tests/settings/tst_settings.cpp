/*
 * Checks how configuration bytes become proxy settings, window settings, single strings and
 * integers. Each test slot takes its rows from the slot of the same name ending in _data, so both
 * must agree on column names and types. The proxy, link and system comparison tests go through a
 * file in a temporary directory, while the window and lookup tests parse the bytes in memory. Rows
 * whose expected text depends on the ANSI code page are skipped where that page is not 1251. The
 * slots share no state: a row carries its whole input and expected result.
 */
#include "ConfigEncodings.h"
#include "IniFile.h"
#include "ProxyConfig.h"
#include "WindowConfig.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <iterator>

using namespace Qt::StringLiterals;

// Puts the struct in Qt's metatype system, by which addColumn stores a column and QFETCH checks
// its type.
Q_DECLARE_METATYPE(ProxyFileSettings)

namespace {

// The expected result of each row that is off. The test compares whole structs, so a file that is
// off must also leave host, port, user, password and cut keys at their defaults, whatever it says
// about them.
ProxyFileSettings proxyOff()
{
    return {};
}

// The defaults are what a file with nothing but Enable=1 must give, port 80 included, so a row
// names only what differs. The cut keys are the names of the keys whose values were shortened.
ProxyFileSettings proxyOn(const QString &host = {}, int port = 80, const QString &user = {},
                          const QString &pass = {}, const QStringList &cutKeys = {})
{
    // The braces fill the members by position. Host, user and password are all strings, so a
    // change of member order would still compile and mix them up.
    return {true, {host, port, user, pass, {}}, cutKeys};
}

// A file without a BOM that is not UTF-8 is read in the ANSI code page; the
// rows give what windows-1251 reads.
bool readsInAnsi(const QByteArray &content)
{
    // With no BOM, one invalid sequence anywhere sends the whole file to the ANSI code page. Plain
    // ASCII is valid UTF-8, so such rows run under every code page, while a lone byte FF makes
    // this true.
    return !QStringConverter::encodingForData(content) && !content.isValidUtf8();
}

QByteArray utf16WithBom(QStringView text, QStringConverter::Encoding encoding)
{
    // The BOM has to be asked for. Without it the bytes do not tell that they are UTF-16, and
    // these rows would test something else.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    // encode gives a deferred result that refers to the encoder. The conversion to QByteArray
    // happens in this return, while the encoder still exists.
    return encoder.encode(text);
}

} // namespace

class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    void proxySettingsFollowConfigFile_data();
    void proxySettingsFollowConfigFile();
    void windowSettingsFollowConfigFile_data();
    void windowSettingsFollowConfigFile();
    void iniLookupFollowsProfileRules_data();
    void iniLookupFollowsProfileRules();
    void profileIntegerRule_data();
    void profileIntegerRule();
    void configLinkedFromElsewhere_data();
    void configLinkedFromElsewhere();
    void readsAsGetPrivateProfileStringW_data();
    void readsAsGetPrivateProfileStringW();
};

void TestSettings::proxySettingsFollowConfigFile_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ProxyFileSettings>("expected");

    // Covers the rows that have a file. The missing file is added by hand, since it must differ
    // from a file that exists and is empty.
    const auto row = [](const char *name, const QByteArray &content, const ProxyFileSettings &expected) {
        QTest::newRow(name) << true << content << expected;
    };

    QTest::newRow("missing file is off") << false << QByteArray() << proxyOff();
    row("empty file is off", ""_ba, proxyOff());
    // The value runs from the first equals sign to the end of the line, so the password keeps its
    // own equals sign.
    row("full record is read", "[Proxy]\nEnable=1\nHost=10.0.0.1\nPort=3128\nUser=ivan\nPass=p@ss=word\n"_ba,
        proxyOn(u"10.0.0.1"_s, 3128, u"ivan"_s, u"p@ss=word"_s));
    row("names are case-insensitive", "[proxy]\nenable=1\nHOST=proxy.local\npOrT=3128"_ba,
        proxyOn(u"proxy.local"_s, 3128));

    // Enable is read as an integer and any value but 0 is on: $10 is 16 and x1F is 31. A word such
    // as true is no integer, so it counts as absent, which is off.
    row("enable 1 is on", "[Proxy]\nEnable=1"_ba, proxyOn());
    row("enable true is off", "[Proxy]\nEnable=true\nHost=h"_ba, proxyOff());
    row("enable 0x1 is on", "[Proxy]\nEnable=0x1"_ba, proxyOn());
    row("enable -1 is on", "[Proxy]\nEnable=-1"_ba, proxyOn());
    row("enable $10 is on", "[Proxy]\nEnable=$10"_ba, proxyOn());
    row("enable x1F is on", "[Proxy]\nEnable=x1F"_ba, proxyOn());
    // Host and Port are given here but must not show up in the result: once Enable is 0, the other
    // keys leave no trace.
    row("enable 0 is off and skips the rest", "[Proxy]\nEnable=0\nHost=h\nPort=1"_ba, proxyOff());
    row("enable empty is off", "[Proxy]\nEnable=\nHost=h"_ba, proxyOff());
    row("enable absent is off", "[Proxy]\nHost=h\nPort=3128"_ba, proxyOff());

    row("port absent is 80", "[Proxy]\nEnable=1\nHost=proxy.local"_ba, proxyOn(u"proxy.local"_s, 80));
    // Text that is no integer gives the same 80 as an absent key. An integer is not checked
    // against the range of ports, so 99999 passes through unchanged.
    row("port abc is 80", "[Proxy]\nEnable=1\nPort=abc"_ba, proxyOn({}, 80));
    row("port 8080", "[Proxy]\nEnable=1\nPort=8080"_ba, proxyOn({}, 8080));
    row("port 99999 kept as is", "[Proxy]\nEnable=1\nPort=99999"_ba, proxyOn({}, 99999));
    // Quotes come off before the number is parsed; otherwise this would fall back to 80.
    row("quoted port is a number", "[Proxy]\nEnable=1\nPort=\"3128\""_ba, proxyOn({}, 3128));

    // Enable alone decides whether the proxy is on. An empty host does not switch it off, and an
    // empty user does not drop the password.
    row("empty host still on", "[Proxy]\nEnable=1\nHost=\nPort=3128"_ba, proxyOn({}, 3128));
    row("password without user kept", "[Proxy]\nEnable=1\nUser=\nPass=secret"_ba,
        proxyOn({}, 80, {}, u"secret"_s));

    // Quotes are removed only as a matching pair around the whole value, single or double. A lone
    // opening quote belongs to the value.
    row("double quotes stripped", "[Proxy]\nEnable=1\nHost=\"proxy.local\""_ba, proxyOn(u"proxy.local"_s));
    row("single quotes stripped", "[Proxy]\nEnable=1\nUser='a b'"_ba, proxyOn({}, 80, u"a b"_s));
    row("mismatched quote kept", "[Proxy]\nEnable=1\nHost=\"abc"_ba, proxyOn(u"\"abc"_s));
    // Spaces and tabs go from around the section name, the key and the value. The space within "a
    // b" stays.
    row("blanks around names and values dropped",
        "  [ Proxy ]  \n\t Enable \t=\t 1 \t\n  Host  =  proxy.local  \n Pass = a b \n"_ba,
        proxyOn(u"proxy.local"_s, 80, {}, u"a b"_s));
    row("text after the closing bracket ignored", "[Proxy] ; outbound\nEnable=1\nHost=h"_ba, proxyOn(u"h"_s));

    row("utf-8 bom before the first section", "\xEF\xBB\xBF[Proxy]\nEnable=1\nHost=h"_ba, proxyOn(u"h"_s));
    row("utf-8 text decoded", "[Proxy]\nEnable=1\nUser=Иван"_ba, proxyOn({}, 80, u"Иван"_s));
    // Saved in «ANSI» on a Russian Windows: the whole file in windows-1251,
    // its UTF-8-looking parts too.
    for (const auto &[name, encoding] : kConfigEncodings) {
        // The same text must read the same in each encoding of the table. The name goes into the
        // row's title, so a failure tells which encoding broke.
        QTest::addRow("Cyrillic user and password, %s", name)
            << true << configBytes(u"[Proxy]\r\nEnable=1\r\nUser=Иван\r\nPass=пароль-Ёж\r\n", encoding)
            << proxyOn({}, 80, u"Иван"_s, u"пароль-Ёж"_s);
    }
    // The literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, the b would become part of the escape. Byte FF is я in windows-1251.
    row("invalid utf-8 read in windows-1251", "[Proxy]\nEnable=1\nHost=a\xFF" "b"_ba, proxyOn(u"aяb"_s));
    // D0 98 alone would be И in UTF-8, but the Pass line is not valid UTF-8 and the encoding is
    // chosen for the whole file. In windows-1251 the two bytes are Р and the control character
    // U+0098.
    row("utf-8 lines beside windows-1251 ones",
        "[Proxy]\nEnable=1\nUser=\xD0\x98\nPass=\xEF\xE0\xF0\xEE\xEB\xFC\n"_ba,
        proxyOn({}, 80, u"Р\u0098"_s, u"пароль"_s));
    // The BOM settles the encoding before validity is looked at, so there is no fallback to ANSI.
    // The bytes EF and E0 each become a replacement character, and this row needs no particular
    // code page.
    row("utf-8 bom over windows-1251 bytes", "\xEF\xBB\xBF[Proxy]\nEnable=1\nPass=\xEF\xE0\n"_ba,
        proxyOn({}, 80, {}, u"\uFFFD\uFFFD"_s));
    row("utf-16le with bom",
        utf16WithBom(u"[Proxy]\r\nEnable=1\r\nUser=Иван\r\n", QStringConverter::Utf16LE),
        proxyOn({}, 80, u"Иван"_s));
    row("utf-16be with bom",
        utf16WithBom(u"[Proxy]\nEnable=1\nUser=Иван\n", QStringConverter::Utf16BE),
        proxyOn({}, 80, u"Иван"_s));

    // Duplicate sections are not merged. Port stands only in the second one, so the port stays 80
    // and not 3128.
    row("first of duplicate sections wins",
        "[Proxy]\nEnable=1\nHost=first\n[Proxy]\nHost=second\nPort=3128\n"_ba, proxyOn(u"first"_s, 80));
    row("later section cannot switch on", "[Proxy]\nEnable=0\n[Proxy]\nEnable=1\n"_ba, proxyOff());
    // The last line would switch the proxy off if a later key replaced an earlier one.
    row("first of duplicate keys wins", "[Proxy]\nEnable=1\nHost=first\nHost=second\nEnable=0"_ba,
        proxyOn(u"first"_s));
    row("crlf line ends", "[Proxy]\r\nEnable=1\r\nHost=h\r\nPort=8080\r\nUser=u\r\nPass=p\r\n"_ba,
        proxyOn(u"h"_s, 8080, u"u"_s, u"p"_s));
    row("cr line ends", "[Proxy]\rEnable=1\rHost=h\rPort=8080\rUser=u\rPass=p\r"_ba,
        proxyOn(u"h"_s, 8080, u"u"_s, u"p"_s));
    // Both neighbours say Enable=1 and [Proxy] itself does not, so a lookup that strays over
    // either edge of the section turns this row on.
    row("keys of another section not picked up",
        "[Other]\nEnable=1\nHost=other\n[Proxy]\nHost=proxy\n[Next]\nEnable=1"_ba, proxyOff());
    row("section ends at the next header", "[Proxy]\nEnable=1\n[Other]\nHost=other"_ba, proxyOn());
    row("keys before any section ignored", "Enable=1\nHost=stray\n[Proxy]\n"_ba, proxyOff());
    // The name must match in full; a common beginning is not enough.
    row("similar section name not matched", "[Proxy Settings]\nEnable=1\n"_ba, proxyOff());
    row("commented key never matches", "[Proxy]\n;Enable=1\n#Enable=1\n"_ba, proxyOff());
    row("commented key does not shadow the real one", "[Proxy]\n;Enable=0\nEnable=1\n"_ba, proxyOn());

    // Values end at 2047 characters. Host is shortened like the others, yet the list of cut keys
    // stays empty: in these rows only User and Pass are reported there.
    row("long value cut to 2047", "[Proxy]\nEnable=1\nHost=" + QByteArray(3000, 'h'),
        proxyOn(QString(2047, u'h')));
    // 2048 is the shortest length that gets cut; the row with 2047 below holds the other side of
    // the limit.
    row("cut user named", "[Proxy]\nEnable=1\nUser=" + QByteArray(2048, 'u') + "\nPass=p",
        proxyOn({}, 80, QString(2047, u'u'), u"p"_s, {u"User"_s}));
    row("cut password named", "[Proxy]\nEnable=1\nUser=u\nPass=" + QByteArray(3000, 'p'),
        proxyOn({}, 80, u"u"_s, QString(2047, u'p'), {u"Pass"_s}));
    // The limit counts characters after decoding. The 2100 letters make the file invalid as UTF-8,
    // so it is read as ANSI, one byte to a letter. The cut keys come with User before Pass, and
    // the comparison depends on that order.
    row("both cut, both named",
        "[Proxy]\r\nEnable=1\r\nUser=" + inWindows1251(QString(2100, u'ж')) + "\r\nPass=" + QByteArray(2048, 'p'),
        proxyOn({}, 80, QString(2047, u'ж'), QString(2047, u'p'), {u"User"_s, u"Pass"_s}));
    row("2047 characters are not cut", "[Proxy]\nEnable=1\nUser=" + QByteArray(2047, 'u'),
        proxyOn({}, 80, QString(2047, u'u')));
    // The raw value has 2049 characters with its quotes. They are stripped before the length is
    // judged, so nothing is cut and no key is named.
    row("quotes do not count", "[Proxy]\nEnable=1\nPass=\"" + QByteArray(2047, 'p') + '"',
        proxyOn({}, 80, {}, QString(2047, u'p')));
    // Only the value in use is judged: the first User is short, so the 3000 characters of the
    // second must not put User on the list.
    row("cut value of a later duplicate ignored",
        "[Proxy]\nEnable=1\nUser=u\nUser=" + QByteArray(3000, 'u'), proxyOn({}, 80, u"u"_s));
    row("cut value not named when off", "[Proxy]\nEnable=0\nUser=" + QByteArray(3000, 'u'), proxyOff());
}

void TestSettings::proxySettingsFollowConfigFile()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(ProxyFileSettings, expected);

    // This comes before any file is made. Under another code page the same bytes decode to other
    // letters, and the row would fail without the reader being at fault.
    if (readsInAnsi(content) && !ansiCodePageIs1251())
        QSKIP("The file is in windows-1251, read in the system's ANSI code page, which is not 1251 here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = configFilePath(dir.path());
    if (fileExists) {
        // The file closes when this block ends. Its writes are buffered, so leaving it open could
        // show loadProxySettings an empty or partial file.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    const ProxyFileSettings actual = loadProxySettings(path);
    // The fields are compared one by one first, so a failure names the field and shows its values.
    // The comparison of the whole struct at the end backs them up.
    QCOMPARE(actual.enabled, expected.enabled);
    QCOMPARE(actual.record.host, expected.record.host);
    QCOMPARE(actual.record.port, expected.record.port);
    QCOMPARE(actual.record.userName, expected.record.userName);
    // No QCOMPARE: a failure must not print the password.
    QVERIFY2(actual.record.password == expected.record.password, "password differs");
    // None of the rows sets a scheme, so reading a file must leave it empty.
    QVERIFY(actual.record.scheme.isEmpty());
    QCOMPARE(actual.cutKeys, expected.cutKeys);
    QVERIFY(actual == expected);

    // The text shown for the state must follow the enabled flag.
    QCOMPARE(proxyStateText(actual.enabled),
             expected.enabled ? u"Используется Proxy"_s : u"Не используется Proxy"_s);
}

void TestSettings::windowSettingsFollowConfigFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enterChecks");

    // Same integer rule as Enable in [Proxy]: 0x1, -1 and $10 are on, while 0, an empty value and
    // words such as true or yes are off.
    QTest::newRow("empty file is off") << QByteArray() << false;
    QTest::newRow("no [Window] section is off") << "[Proxy]\nEnable=1\n"_ba << false;
    QTest::newRow("EnterChecks=1 is on") << "[Window]\r\nEnterChecks=1\r\n"_ba << true;
    QTest::newRow("names are case-insensitive") << "[window]\nenterchecks=1"_ba << true;
    QTest::newRow("0x1 is on") << "[Window]\nEnterChecks=0x1"_ba << true;
    QTest::newRow("-1 is on") << "[Window]\nEnterChecks=-1"_ba << true;
    QTest::newRow("$10 is on") << "[Window]\nEnterChecks=$10"_ba << true;
    QTest::newRow("quoted and blanks around") << "[ Window ]\n EnterChecks = \"1\" \n"_ba << true;
    QTest::newRow("0 is off") << "[Window]\nEnterChecks=0"_ba << false;
    QTest::newRow("true is off") << "[Window]\nEnterChecks=true"_ba << false;
    QTest::newRow("yes is off") << "[Window]\nEnterChecks=yes"_ba << false;
    QTest::newRow("empty is off") << "[Window]\nEnterChecks="_ba << false;
    // The key counts only in its own section, even though [Window] is there and has no such key.
    QTest::newRow("in [Proxy] it is not read") << "[Proxy]\nEnterChecks=1\n[Window]\n"_ba << false;
    QTest::newRow("first of duplicate keys wins") << "[Window]\nEnterChecks=0\nEnterChecks=1"_ba << false;
    QTest::newRow("beside the proxy keys") << "[Proxy]\nEnable=1\nHost=h\n[Window]\nEnterChecks=1\n"_ba << true;
}

void TestSettings::windowSettingsFollowConfigFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enterChecks);

    // No file is needed, as the reader takes an already parsed IniFile. The rows are plain ASCII
    // and need no check of the code page.
    QCOMPARE(readWindowSettings(IniFile::fromText(content)).enterChecks, enterChecks);
}

void TestSettings::iniLookupFollowsProfileRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Must be the same text as the default passed to readString in the test slot. No row has it as
    // a real value, so it proves that nothing was found.
    const QString fallback = u"<default>"_s;
    QTest::newRow("missing section gives default") << "[A]\nk=1"_ba << u"B"_s << u"k"_s << fallback;
    QTest::newRow("missing key gives default") << "[A]\nk=1"_ba << u"A"_s << u"x"_s << fallback;
    // A key that is present with no value gives an empty string and not the default. The
    // comparison treats null and empty strings as equal, so either passes.
    QTest::newRow("empty value is not the default") << "[A]\nk="_ba << u"A"_s << u"k"_s << QString();
    QTest::newRow("empty quotes give empty") << "[A]\nk=\"\""_ba << u"A"_s << u"k"_s << QString();
    // One character cannot be both the opening and the closing quote, so it stays.
    QTest::newRow("lone quote kept") << "[A]\nk=\""_ba << u"A"_s << u"k"_s << u"\""_s;
    QTest::newRow("mixed quotes kept") << "[A]\nk=\"a'"_ba << u"A"_s << u"k"_s << u"\"a'"_s;
    // Only one pair is removed: of the two quotes on each side of a, the inner ones remain.
    QTest::newRow("only outer quotes stripped") << "[A]\nk=\"\"a\"\""_ba << u"A"_s << u"k"_s << u"\"a\""_s;
    QTest::newRow("blanks inside quotes kept") << "[A]\nk=\" a \""_ba << u"A"_s << u"k"_s << u" a "_s;
    // The bare k does not count as the first of two duplicates, so the k=2 after it is found.
    QTest::newRow("lines without equals ignored") << "[A]\nk\nk=2"_ba << u"A"_s << u"k"_s << u"2"_s;
    QTest::newRow("value splits at first equals") << "[A]\nk = a = b"_ba << u"A"_s << u"k"_s << u"a = b"_s;
    // Without a closing bracket the line opens no section, so B does not exist and the lookup
    // gives the default.
    QTest::newRow("unclosed header is not a section") << "[A]\n[B\nk=2"_ba << u"B"_s << u"k"_s << fallback;
    QTest::newRow("cyrillic names are case-insensitive")
        << "[Прокси]\nХост=h"_ba << u"ПРОКСИ"_s << u"хост"_s << u"h"_s;
    // As the profile functions read it (measured under Wine).
    QTest::newRow("lone carriage return ends the line") << "[A]\nk=a\rb\n"_ba << u"A"_s << u"k"_s << u"a"_s;
    // The bytes spell Прокси and Хост in windows-1251 and are asked for in other case, so decoding
    // has to come before names are compared.
    QTest::newRow("windows-1251 names") << "[\xCF\xF0\xEE\xEA\xF1\xE8]\n\xD5\xEE\xF1\xF2=h"_ba << u"прокси"_s
                                        << u"ХОСТ"_s << u"h"_s;
}

void TestSettings::iniLookupFollowsProfileRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    if (readsInAnsi(content) && !ansiCodePageIs1251())
        QSKIP("The file is in windows-1251, read in the system's ANSI code page, which is not 1251 here");
    const IniFile ini = IniFile::fromText(content);
    QCOMPARE(ini.readString(section, key, u"<default>"_s), expected);

    // A copy reads the same: the index must not point into the original.
    const IniFile copy = ini;
    QCOMPARE(copy.readString(section, key, u"<default>"_s), expected);
}

void TestSettings::profileIntegerRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    const auto ok = [](const char *name, const QString &text, int value) {
        QTest::newRow(name) << text << true << value;
    };
    // The 0 only fills the column; the test does not compare the value of a row that is not valid.
    const auto bad = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << 0;
    };

    // The accepted form is an optional sign, then an optional prefix $, x or 0x in either case,
    // then digits. So -$10 is minus 16, while 0x-1 is refused because the sign follows the prefix.
    ok("zero", u"0"_s, 0);
    ok("decimal", u"42"_s, 42);
    ok("plus sign", u"+42"_s, 42);
    ok("minus sign", u"-42"_s, -42);
    ok("leading zeros", u"007"_s, 7);
    ok("dollar hex", u"$1F"_s, 31);
    ok("lower-case hex digits", u"$ff"_s, 255);
    ok("x hex", u"x1F"_s, 31);
    ok("capital X hex", u"X1f"_s, 31);
    ok("0x hex", u"0x1F"_s, 31);
    ok("0X hex", u"0X1f"_s, 31);
    ok("negative hex", u"-$10"_s, -16);
    ok("positive 0x hex", u"+0x10"_s, 16);
    ok("int max", u"2147483647"_s, INT_MAX);
    ok("int min", u"-2147483648"_s, INT_MIN);
    // Hex digits give a 32-bit pattern that is then read as signed: $80000000 is INT_MIN and
    // $FFFFFFFF is -1. The decimal 2147483648 has the same bits as the former but is refused.
    ok("hex int max", u"$7FFFFFFF"_s, INT_MAX);
    ok("hex high bit", u"$80000000"_s, INT_MIN);
    ok("hex all bits is -1", u"$FFFFFFFF"_s, -1);
    // Nine digits, but the value fits: the limit is on the number and not on its length.
    // $100000000 below needs 33 bits and is refused.
    ok("hex leading zeros do not count", u"$000000001"_s, 1);
    ok("blanks around trimmed", u" 1 "_s, 1);
    ok("tabs around trimmed", u"\t-7\t"_s, -7);

    // A refusal is for the whole text. 12abc does not give 12, and 1e3 is not taken as a number in
    // exponent form.
    bad("empty", QString());
    bad("blank", u" "_s);
    bad("above int max", u"2147483648"_s);
    bad("below int min", u"-2147483649"_s);
    bad("far too long", u"99999999999999999999"_s);
    bad("hex above 32 bits", u"$100000000"_s);
    bad("0x without digits", u"0x"_s);
    bad("dollar without digits", u"$"_s);
    bad("x without digits", u"x"_s);
    bad("sign alone", u"+"_s);
    bad("double sign", u"--1"_s);
    bad("mixed signs", u"+-1"_s);
    bad("blank after sign", u"- 1"_s);
    bad("sign after prefix", u"0x-1"_s);
    bad("double prefix", u"$$1"_s);
    bad("0x then x", u"0xx1"_s);
    bad("inner blank", u"1 2"_s);
    bad("word", u"true"_s);
    bad("trailing letters", u"12abc"_s);
    bad("fraction", u"1.5"_s);
    bad("exponent", u"1e3"_s);
    bad("hex letter in decimal", u"1F"_s);
    bad("non-hex letter", u"$G"_s);
    // Unicode counts both of these characters as digits, so a test by character class would let
    // them in. Only ASCII digits are accepted.
    bad("fullwidth digit", u"\uFF11"_s);
    bad("arabic-indic digit", u"\u0663"_s);
}

void TestSettings::profileIntegerRule()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const std::optional<int> parsed = parseProfileInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    // An empty optional must not be dereferenced, so the value is compared only where one is
    // expected.
    if (valid)
        QCOMPARE(*parsed, value);

    // readInteger applies the same rule and falls back to the default.
    const IniFile ini = IniFile::fromText("[A]\nk=" + text.toUtf8());
    // No valid row has the value 12345, so getting it back means the default was used. An empty
    // text becomes a key with an empty value, which must give the default too.
    QCOMPARE(ini.readInteger(u"A", u"k", 12345), valid ? value : 12345);
}

void TestSettings::configLinkedFromElsewhere_data()
{
    // The package's config.ini beside the programs is a link to /etc.
    QTest::addColumn<QByteArray>("target"); // empty: the target does not exist
    QTest::addColumn<bool>("enabled");

    // The macro must expand to a string literal holding the path of the file. If the file cannot
    // be opened, the slot stops here and adds no rows.
    QFile shipped(QStringLiteral(ORNIKA_SHIPPED_CONFIG));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // Ties the test to the real file: it has to leave the proxy off, and switching it on there
    // makes this row fail.
    QTest::newRow("the file the package ships") << shipped.readAll() << false;
    QTest::newRow("an edited file") << "[Proxy]\nEnable=1\nHost=127.0.0.1\n"_ba << true;
    QTest::newRow("deleted from /etc: dangling link") << QByteArray() << false;
}

void TestSettings::configLinkedFromElsewhere()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, enabled);

#ifdef Q_OS_WIN
    // Ends the test at once on Windows; the rest of the function is still compiled there.
    QSKIP("QFile::link makes a shortcut on Windows, not a link the system follows");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(u"etc"_s) && QDir(dir.path()).mkpath(u"lib"_s));
    const QString etcFile = dir.filePath(u"etc/config.ini"_s);
    // An empty target leaves the file out while the link is still made below, which gives the
    // dangling link. It has to read as a missing file does, with the proxy off.
    if (!target.isEmpty()) {
        QFile file(etcFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(target), target.size());
    }
    const QString path = configFilePath(dir.filePath(u"lib"_s));
    // The first argument is what the link points to, the second is the link itself. The settings
    // are then loaded through the link, under the name the program would look for.
    QVERIFY(QFile::link(etcFile, path));

    const ProxyFileSettings actual = loadProxySettings(path);
    QCOMPARE(actual.enabled, enabled);
    if (enabled)
        QCOMPARE(actual.record.host, u"127.0.0.1"_s);
}

void TestSettings::readsAsGetPrivateProfileStringW_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // What GetPrivateProfileStringW gives under the ANSI code page 1251
    // where it differs from us (measured under Wine 8); null where it agrees.
    QTest::addColumn<QString>("reference");

    const QString proxy = u"Proxy"_s;
    const QString fallback = u"<default>"_s;
    // For the rows where both readers agree: the section is [Proxy] and the null reference tells
    // the test to hold the system function to the same expected text.
    const auto same = [&](const char *name, const QByteArray &content, const QString &key, const QString &expected) {
        QTest::newRow(name) << content << proxy << key << expected << QString();
    };

    same("quoted value", "[Proxy]\nUser=\"a b\"\n"_ba, u"User"_s, u"a b"_s);
    same("single-quoted value", "[Proxy]\nPass='x'\n"_ba, u"Pass"_s, u"x"_s);
    same("unmatched quote kept", "[Proxy]\nHost=\" h\n"_ba, u"Host"_s, u"\" h"_s);
    same("quote inside a quoted value", "[Proxy]\nPort=\"1\"2\"\n"_ba, u"Port"_s, u"1\"2"_s);
    same("blanks around names and values", "  [ Proxy ]  \n\t User \t=\t a b \t\n"_ba, u"User"_s, u"a b"_s);
    same("blanks inside quotes", "[Proxy]\nPass = \"  q  \" \n"_ba, u"Pass"_s, u"  q  "_s);
    same("no comment after a value", "[Proxy]\n;User=c\nUser=x ; y\n"_ba, u"User"_s, u"x ; y"_s);
    same("duplicate key: the first", "[Proxy]\nUser=first\nUser=second\n"_ba, u"User"_s, u"first"_s);
    // The first [Proxy] is the only one searched. Pass stands in the second, so the answer is the
    // default.
    same("second [Proxy]: its key is not read", "[Proxy]\nUser=first\n[Other]\n[Proxy]\nPass=later\n"_ba,
         u"Pass"_s, fallback);
    same("second [Proxy]: the first one's key", "[Proxy]\nUser=first\n[proxy]\nUser=second\n"_ba, u"User"_s,
         u"first"_s);
    same("key before any section", "User=stray\n[Proxy]\n"_ba, u"User"_s, fallback);
    // The unclosed line opens no section, so User=x belongs to none and the y of the proper
    // section is found.
    same("unclosed header", "[Proxy\nUser=x\n[Proxy]\nUser=y\n"_ba, u"User"_s, u"y"_s);
    same("text after the header", "[Proxy] x\nUser=x\n"_ba, u"User"_s, u"x"_s);
    same("CR LF line ends", "[Proxy]\r\nUser=u\r\nPass=p\r\n"_ba, u"Pass"_s, u"p"_s);
    same("CR line ends", "[Proxy]\rUser=u\rPass=p\r"_ba, u"Pass"_s, u"p"_s);
    same("lone CR in a value", "[Proxy]\nUser=a\rb\n"_ba, u"User"_s, u"a"_s);
    // 2047 characters and the closing NUL fill the buffer of 2048 that the reference call is
    // given.
    same("long value cut", "[Proxy]\nUser=" + QByteArray(3000, 'u') + '\n', u"User"_s, QString(2047, u'u'));
    same("quoted long value", "[Proxy]\nPass=\"" + QByteArray(2046, 'p') + "\"\n", u"Pass"_s, QString(2046, u'p'));

    const QString text = u"[Proxy]\r\nUser=Иван\r\nPass=пароль-Ёж\r\n"_s;
    for (const auto &[name, encoding] : kConfigEncodings) {
        const QByteArray content = configBytes(text, encoding);
        // Read as ANSI it is mojibake; ours is better.
        const bool utf8 = encoding == ConfigEncoding::Utf8;
        // The reference is each UTF-8 byte read as one windows-1251 character: И is D0 98, which
        // gives U+0420 and U+0098. For the other encodings it is null, since there both readers
        // must return the same text.
        QTest::addRow("User, %s", name) << content << proxy << u"User"_s << u"Иван"_s
                                        << (utf8 ? u"\u0420\u0098\u0420\u0406\u0420\u00B0\u0420\u0405"_s : QString());
        // The hyphen is ASCII, a single byte in both encodings, so it comes through unchanged
        // between the garbled letters.
        QTest::addRow("Pass, %s", name) << content << proxy << u"Pass"_s << u"пароль-Ёж"_s
                                        << (utf8 ? u"\u0420\u0457\u0420\u00B0\u0421\u0402\u0420\u0455\u0420\u00BB"
                                                   "\u0421\u040A-\u0420\u0403\u0420\u00B6"_s
                                                 : QString());
    }
    QTest::newRow("UTF-16BE with BOM")
        << utf16WithBom(text, QStringConverter::Utf16BE) << proxy << u"User"_s << u"Иван"_s << QString();
    same("UTF-8 lines beside windows-1251 ones", "[Proxy]\nUser=\xD0\x98\nPass=\xEF\xE0\n"_ba, u"User"_s,
         u"\u0420\u0098"_s);
    same("UTF-8 BOM over windows-1251 bytes", "\xEF\xBB\xBF[Proxy]\nPass=\xEF\xE0\n"_ba, u"Pass"_s,
         u"\uFFFD\uFFFD"_s);
    // Asked for in exactly the case the file uses, so both readers find the value. The next row
    // changes only the case, and there the reference gives the default.
    QTest::newRow("Cyrillic names as written")
        << inWindows1251(u"[прокси]\nхост=h\n") << u"прокси"_s << u"хост"_s << u"h"_s << QString();
    // Wine folds the case of ASCII letters only (the program's names are ASCII).
    QTest::newRow("Cyrillic names in another case")
        << inWindows1251(u"[прокси]\nхост=h\n") << u"ПРОКСИ"_s << u"Хост"_s << u"h"_s << fallback;

    // A line without "=" hides a later value of the same key there.
    QTest::newRow("key without equals sign") << "[Proxy]\nUser\nUser=x\n"_ba << proxy << u"User"_s << u"x"_s
                                             << fallback;
    // Wine's copy takes the opening quote into the buffer and then drops the
    // value's last character for the closing one (Windows not measured).
    QTest::newRow("quoted value of 2047")
        << "[Proxy]\nPass=\"" + QByteArray(2047, 'p') + "\"\n" << proxy << u"Pass"_s << QString(2047, u'p')
        << QString(2046, u'p');
    // A NUL ends the reference's value; ours keeps it, and a check names
    // the key as one that cannot be sent.
    QTest::newRow("NUL in a value") << "[Proxy]\nPass=p\nUser=a\0b\n"_ba << proxy << u"User"_s << u"a\0b"_s
                                    << u"a"_s;
    // The reference cuts between the halves of a surrogate pair.
    QTest::newRow("cut at a surrogate pair")
        << "\xEF\xBB\xBF[Proxy]\nUser=" + QByteArray(2046, 'a') + "\xF0\x9F\x98\x80\n" << proxy << u"User"_s
        << QString(2046, u'a') << QString(2046, u'a') + QChar(0xD83D);
}

void TestSettings::readsAsGetPrivateProfileStringW()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QString, reference);

    // Skips the row whatever its bytes are, since the reference column as a whole was taken under
    // 1251.
    if (!ansiCodePageIs1251())
        QSKIP("The reference is read under the ANSI code page 1251 (LC_ALL=ru_RU.UTF-8 under Wine)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"config.ini"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // The file object lives to the end of the function, so it is closed by hand. Otherwise the
    // buffered bytes might not be on disk when the two readers open the path.
    file.close();

    const QString fallback = u"<default>"_s;
    QCOMPARE(IniFile::fromFile(path).readString(section, key, fallback), expected);
#ifdef Q_OS_WIN
    // Delphi's TIniFile.ReadString asks with a buffer of 2048.
    wchar_t buffer[2048];
    // On Windows wchar_t is 16 bits wide like the units of QString, and utf16 ends the text with a
    // NUL, so the casts hold. The temporary with the native path lives until the call returns. A
    // full path is needed, as a bare name would be looked up in the Windows directory.
    const DWORD size = GetPrivateProfileStringW(reinterpret_cast<const wchar_t *>(section.utf16()),
                                                reinterpret_cast<const wchar_t *>(key.utf16()),
                                                reinterpret_cast<const wchar_t *>(fallback.utf16()), buffer,
                                                DWORD(std::size(buffer)),
                                                reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    // The returned size leaves out the closing NUL, so the text is built from exactly the
    // characters that were copied.
    const QString theirs = QString::fromWCharArray(buffer, qsizetype(size));
    // It has to be isNull and not isEmpty: null means that both agree, while an empty reference
    // would be a result of its own.
    QCOMPARE(theirs, reference.isNull() ? expected : reference);
#else
    Q_UNUSED(reference);
#endif
}

// Runs the slots without a GUI application, so no display is needed. The class is defined in this
// source file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
