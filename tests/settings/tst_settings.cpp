#include "IniFile.h"
#include "ProxyConfig.h"
#include "WindowConfig.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ProxyFileSettings)

namespace {

ProxyFileSettings proxyOff()
{
    return {};
}

ProxyFileSettings proxyOn(const QString &host = {}, int port = 80, const QString &user = {},
                          const QString &pass = {})
{
    return {true, {host, port, user, pass, {}}};
}

QByteArray utf16WithBom(QStringView text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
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
};

void TestSettings::proxySettingsFollowConfigFile_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ProxyFileSettings>("expected");

    const auto row = [](const char *name, const QByteArray &content, const ProxyFileSettings &expected) {
        QTest::newRow(name) << true << content << expected;
    };

    QTest::newRow("missing file is off") << false << QByteArray() << proxyOff();
    row("empty file is off", ""_ba, proxyOff());
    row("full record is read", "[Proxy]\nEnable=1\nHost=10.0.0.1\nPort=3128\nUser=ivan\nPass=p@ss=word\n"_ba,
        proxyOn(u"10.0.0.1"_s, 3128, u"ivan"_s, u"p@ss=word"_s));
    row("names are case-insensitive", "[proxy]\nenable=1\nHOST=proxy.local\npOrT=3128"_ba,
        proxyOn(u"proxy.local"_s, 3128));

    row("enable 1 is on", "[Proxy]\nEnable=1"_ba, proxyOn());
    row("enable true is off", "[Proxy]\nEnable=true\nHost=h"_ba, proxyOff());
    row("enable 0x1 is on", "[Proxy]\nEnable=0x1"_ba, proxyOn());
    row("enable -1 is on", "[Proxy]\nEnable=-1"_ba, proxyOn());
    row("enable $10 is on", "[Proxy]\nEnable=$10"_ba, proxyOn());
    row("enable x1F is on", "[Proxy]\nEnable=x1F"_ba, proxyOn());
    row("enable 0 is off and skips the rest", "[Proxy]\nEnable=0\nHost=h\nPort=1"_ba, proxyOff());
    row("enable empty is off", "[Proxy]\nEnable=\nHost=h"_ba, proxyOff());
    row("enable absent is off", "[Proxy]\nHost=h\nPort=3128"_ba, proxyOff());

    row("port absent is 80", "[Proxy]\nEnable=1\nHost=proxy.local"_ba, proxyOn(u"proxy.local"_s, 80));
    row("port abc is 80", "[Proxy]\nEnable=1\nPort=abc"_ba, proxyOn({}, 80));
    row("port 8080", "[Proxy]\nEnable=1\nPort=8080"_ba, proxyOn({}, 8080));
    row("port 99999 kept as is", "[Proxy]\nEnable=1\nPort=99999"_ba, proxyOn({}, 99999));
    row("quoted port is a number", "[Proxy]\nEnable=1\nPort=\"3128\""_ba, proxyOn({}, 3128));

    row("empty host still on", "[Proxy]\nEnable=1\nHost=\nPort=3128"_ba, proxyOn({}, 3128));
    row("password without user kept", "[Proxy]\nEnable=1\nUser=\nPass=secret"_ba,
        proxyOn({}, 80, {}, u"secret"_s));

    row("double quotes stripped", "[Proxy]\nEnable=1\nHost=\"proxy.local\""_ba, proxyOn(u"proxy.local"_s));
    row("single quotes stripped", "[Proxy]\nEnable=1\nUser='a b'"_ba, proxyOn({}, 80, u"a b"_s));
    row("mismatched quote kept", "[Proxy]\nEnable=1\nHost=\"abc"_ba, proxyOn(u"\"abc"_s));
    row("blanks around names and values dropped",
        "  [ Proxy ]  \n\t Enable \t=\t 1 \t\n  Host  =  proxy.local  \n Pass = a b \n"_ba,
        proxyOn(u"proxy.local"_s, 80, {}, u"a b"_s));
    row("text after the closing bracket ignored", "[Proxy] ; outbound\nEnable=1\nHost=h"_ba, proxyOn(u"h"_s));

    row("utf-8 bom before the first section", "\xEF\xBB\xBF[Proxy]\nEnable=1\nHost=h"_ba, proxyOn(u"h"_s));
    row("utf-8 text decoded", "[Proxy]\nEnable=1\nUser=Иван"_ba, proxyOn({}, 80, u"Иван"_s));
    row("invalid utf-8 becomes replacement", "[Proxy]\nEnable=1\nHost=a\xFF" "b"_ba,
        proxyOn(u"a\uFFFDb"_s));
    row("utf-16le with bom",
        utf16WithBom(u"[Proxy]\r\nEnable=1\r\nUser=Иван\r\n", QStringConverter::Utf16LE),
        proxyOn({}, 80, u"Иван"_s));
    row("utf-16be with bom",
        utf16WithBom(u"[Proxy]\nEnable=1\nUser=Иван\n", QStringConverter::Utf16BE),
        proxyOn({}, 80, u"Иван"_s));

    row("first of duplicate sections wins",
        "[Proxy]\nEnable=1\nHost=first\n[Proxy]\nHost=second\nPort=3128\n"_ba, proxyOn(u"first"_s, 80));
    row("later section cannot switch on", "[Proxy]\nEnable=0\n[Proxy]\nEnable=1\n"_ba, proxyOff());
    row("first of duplicate keys wins", "[Proxy]\nEnable=1\nHost=first\nHost=second\nEnable=0"_ba,
        proxyOn(u"first"_s));
    row("crlf line ends", "[Proxy]\r\nEnable=1\r\nHost=h\r\nPort=8080\r\nUser=u\r\nPass=p\r\n"_ba,
        proxyOn(u"h"_s, 8080, u"u"_s, u"p"_s));
    row("keys of another section not picked up",
        "[Other]\nEnable=1\nHost=other\n[Proxy]\nHost=proxy\n[Next]\nEnable=1"_ba, proxyOff());
    row("section ends at the next header", "[Proxy]\nEnable=1\n[Other]\nHost=other"_ba, proxyOn());
    row("keys before any section ignored", "Enable=1\nHost=stray\n[Proxy]\n"_ba, proxyOff());
    row("similar section name not matched", "[Proxy Settings]\nEnable=1\n"_ba, proxyOff());
    row("commented key never matches", "[Proxy]\n;Enable=1\n#Enable=1\n"_ba, proxyOff());
    row("commented key does not shadow the real one", "[Proxy]\n;Enable=0\nEnable=1\n"_ba, proxyOn());

    row("long value cut to 2047", "[Proxy]\nEnable=1\nHost=" + QByteArray(3000, 'h'),
        proxyOn(QString(2047, u'h')));
}

void TestSettings::proxySettingsFollowConfigFile()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(ProxyFileSettings, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = configFilePath(dir.path());
    if (fileExists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    const ProxyFileSettings actual = loadProxySettings(path);
    QCOMPARE(actual.enabled, expected.enabled);
    QCOMPARE(actual.record.host, expected.record.host);
    QCOMPARE(actual.record.port, expected.record.port);
    QCOMPARE(actual.record.userName, expected.record.userName);
    // No QCOMPARE: a failure must not print the password.
    QVERIFY2(actual.record.password == expected.record.password, "password differs");
    QVERIFY(actual.record.scheme.isEmpty());
    QVERIFY(actual == expected);

    QCOMPARE(proxyStateText(actual.enabled),
             expected.enabled ? u"Используется Proxy"_s : u"Не используется Proxy"_s);
}

void TestSettings::windowSettingsFollowConfigFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enterChecks");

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
    QTest::newRow("in [Proxy] it is not read") << "[Proxy]\nEnterChecks=1\n[Window]\n"_ba << false;
    QTest::newRow("first of duplicate keys wins") << "[Window]\nEnterChecks=0\nEnterChecks=1"_ba << false;
    QTest::newRow("beside the proxy keys") << "[Proxy]\nEnable=1\nHost=h\n[Window]\nEnterChecks=1\n"_ba << true;
}

void TestSettings::windowSettingsFollowConfigFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enterChecks);

    QCOMPARE(readWindowSettings(IniFile::fromText(content)).enterChecks, enterChecks);
}

void TestSettings::iniLookupFollowsProfileRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString fallback = u"<default>"_s;
    QTest::newRow("missing section gives default") << "[A]\nk=1"_ba << u"B"_s << u"k"_s << fallback;
    QTest::newRow("missing key gives default") << "[A]\nk=1"_ba << u"A"_s << u"x"_s << fallback;
    QTest::newRow("empty value is not the default") << "[A]\nk="_ba << u"A"_s << u"k"_s << QString();
    QTest::newRow("empty quotes give empty") << "[A]\nk=\"\""_ba << u"A"_s << u"k"_s << QString();
    QTest::newRow("lone quote kept") << "[A]\nk=\""_ba << u"A"_s << u"k"_s << u"\""_s;
    QTest::newRow("mixed quotes kept") << "[A]\nk=\"a'"_ba << u"A"_s << u"k"_s << u"\"a'"_s;
    QTest::newRow("only outer quotes stripped") << "[A]\nk=\"\"a\"\""_ba << u"A"_s << u"k"_s << u"\"a\""_s;
    QTest::newRow("blanks inside quotes kept") << "[A]\nk=\" a \""_ba << u"A"_s << u"k"_s << u" a "_s;
    QTest::newRow("lines without equals ignored") << "[A]\nk\nk=2"_ba << u"A"_s << u"k"_s << u"2"_s;
    QTest::newRow("value splits at first equals") << "[A]\nk = a = b"_ba << u"A"_s << u"k"_s << u"a = b"_s;
    QTest::newRow("unclosed header is not a section") << "[A]\n[B\nk=2"_ba << u"B"_s << u"k"_s << fallback;
    QTest::newRow("cyrillic names are case-insensitive")
        << "[Прокси]\nХост=h"_ba << u"ПРОКСИ"_s << u"хост"_s << u"h"_s;
    QTest::newRow("lone carriage return stays in the value")
        << "[A]\nk=a\rb\n"_ba << u"A"_s << u"k"_s << u"a\rb"_s;
}

void TestSettings::iniLookupFollowsProfileRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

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
    const auto bad = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << 0;
    };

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
    ok("hex int max", u"$7FFFFFFF"_s, INT_MAX);
    ok("hex high bit", u"$80000000"_s, INT_MIN);
    ok("hex all bits is -1", u"$FFFFFFFF"_s, -1);
    ok("hex leading zeros do not count", u"$000000001"_s, 1);
    ok("blanks around trimmed", u" 1 "_s, 1);
    ok("tabs around trimmed", u"\t-7\t"_s, -7);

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
    if (valid)
        QCOMPARE(*parsed, value);

    // readInteger applies the same rule and falls back to the default.
    const IniFile ini = IniFile::fromText("[A]\nk=" + text.toUtf8());
    QCOMPARE(ini.readInteger(u"A", u"k", 12345), valid ? value : 12345);
}

void TestSettings::configLinkedFromElsewhere_data()
{
    // The package's config.ini beside the programs is a link to /etc.
    QTest::addColumn<QByteArray>("target"); // empty: the target does not exist
    QTest::addColumn<bool>("enabled");

    QFile shipped(QStringLiteral(ORNIKA_SHIPPED_CONFIG));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("the file the package ships") << shipped.readAll() << false;
    QTest::newRow("an edited file") << "[Proxy]\nEnable=1\nHost=127.0.0.1\n"_ba << true;
    QTest::newRow("deleted from /etc: dangling link") << QByteArray() << false;
}

void TestSettings::configLinkedFromElsewhere()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, enabled);

#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shortcut on Windows, not a link the system follows");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(u"etc"_s) && QDir(dir.path()).mkpath(u"lib"_s));
    const QString etcFile = dir.filePath(u"etc/config.ini"_s);
    if (!target.isEmpty()) {
        QFile file(etcFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(target), target.size());
    }
    const QString path = configFilePath(dir.filePath(u"lib"_s));
    QVERIFY(QFile::link(etcFile, path));

    const ProxyFileSettings actual = loadProxySettings(path);
    QCOMPARE(actual.enabled, enabled);
    if (enabled)
        QCOMPARE(actual.record.host, u"127.0.0.1"_s);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
