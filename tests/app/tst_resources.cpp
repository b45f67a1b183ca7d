/*
 * Checks the Windows resources built into the two programs: the application manifest and the
 * version details. The _data slots list rows of program and expected value; each test then maps
 * the program without running it, copies out resource 1 and reads it as XML or through
 * VerQueryValueW.
 */
#include <QTest>
#include <QXmlStreamReader>

#include <qt_windows.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Lets unique_ptr unmap the file on every way out, including the early return of a failed
// QVERIFY2. It is not called for a null handle, so a failed load needs no special case.
struct ModuleFree
{
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// The executable mapped as data, as Explorer and the loader read it.
Module load(const QString &path)
{
    // Mapped this way, the program's code is not run and its DLLs are not loaded. The cast is
    // sound because wchar_t is 16 bits wide on Windows.
    return Module(LoadLibraryExW(reinterpret_cast<const wchar_t *>(path.utf16()), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Resource 1 of the type in the language, or nothing when the file has none.
QByteArray resource(HMODULE module, const wchar_t *type, WORD language)
{
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(1), language);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    // A deep copy, so the bytes outlive the module. The length has to come from SizeofResource:
    // version details are UTF-16 and full of zero bytes.
    return QByteArray(static_cast<const char *>(LockResource(loaded)), SizeofResource(module, found));
}

QString versionValue(QByteArray info, const QString &name)
{
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), reinterpret_cast<const wchar_t *>(name.utf16()), &value, &length) || !value)
        return {};
    // The value points into info, so it is copied before info goes away. Reading stops at the
    // terminating zero.
    return QString::fromWCharArray(static_cast<const wchar_t *>(value));
}

const QString kWindow = QString::fromUtf8(ORNIKA_WINDOW_PATH);
const QString kTrack = QString::fromUtf8(ORNIKA_TRACK_PATH);

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once for every row.
class TestResources final : public QObject
{
    Q_OBJECT

private slots:
    void manifestSays_data();
    void manifestSays();
    void versionDetailsInBothLanguages_data();
    void versionDetailsInBothLanguages();
};

void TestResources::manifestSays_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("element");
    // Empty: the element's text.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");

    // Five rows for each of the two programs, ten in all.
    for (const QString &program : {kWindow, kTrack}) {
        // The part after the last slash, used just to label the rows.
        const QByteArray name = program.section(u'/', -1).toUtf8();
        QTest::newRow(name + " runs as invoker") << program << u"requestedExecutionLevel"_s << u"level"_s << u"asInvoker"_s;
        QTest::newRow(name + " supports Windows 10 and 11")
            << program << u"supportedOS"_s << u"Id"_s << u"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"_s;
        QTest::newRow(name + " UTF-8 code page") << program << u"activeCodePage"_s << QString() << u"UTF-8"_s;
        QTest::newRow(name + " long paths") << program << u"longPathAware"_s << QString() << u"true"_s;
        QTest::newRow(name + " DPI as Qt sets it") << program << u"dpiAwareness"_s << QString() << u"PerMonitorV2"_s;
    }
}

void TestResources::manifestSays()
{
    QFETCH(QString, program);
    QFETCH(QString, element);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    const Module module = load(program);
    QVERIFY2(module, qPrintable(program));
    const QByteArray manifest = resource(module.get(), RT_MANIFEST, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    QVERIFY2(!manifest.isEmpty(), "no application manifest (resource 1 of type 24)");

    QXmlStreamReader xml(manifest);
    QStringList found;
    // atEnd() is also true after a parse error, so a malformed manifest ends the loop and is
    // reported by the hasError() check below, ahead of any mismatch in the list.
    while (!xml.atEnd()) {
        // name() leaves out the namespace prefix, so the manifest may use whichever prefixes it
        // likes.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == element)
            found << (attribute.isEmpty() ? xml.readElementText().trimmed() : xml.attributes().value(attribute).toString());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Comparing the whole list demands exactly one such element: none gives an empty list, a
    // repeated one gives two entries, and both fail.
    QCOMPARE(found, QStringList{value});
}

void TestResources::versionDetailsInBothLanguages_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("description");

    // Each program has one description, expected unchanged under both languages.
    const QString window = u"ОРНИКА — отслеживание отправлений"_s;
    const QString track = u"ОРНИКА — проверка отправлений из командной строки"_s;
    QTest::newRow("OrnikaTracking.exe, Russian") << kWindow << int(LANG_RUSSIAN) << u"041904B0"_s << window;
    QTest::newRow("OrnikaTracking.exe, English") << kWindow << int(LANG_ENGLISH) << u"040904B0"_s << window;
    QTest::newRow("ornika-track.exe, Russian") << kTrack << int(LANG_RUSSIAN) << u"041904B0"_s << track;
    QTest::newRow("ornika-track.exe, English") << kTrack << int(LANG_ENGLISH) << u"040904B0"_s << track;
}

void TestResources::versionDetailsInBothLanguages()
{
    QFETCH(QString, program);
    QFETCH(int, language);
    QFETCH(QString, block);
    QFETCH(QString, description);

    const Module module = load(program);
    QVERIFY2(module, qPrintable(program));
    // Russian gives (1 << 10) | 0x19 = 0x0419 and US English (1 << 10) | 0x09 = 0x0409, the same
    // digits that open the block names in the rows.
    const WORD id = MAKELANGID(language, language == LANG_RUSSIAN ? SUBLANG_DEFAULT : SUBLANG_ENGLISH_US);
    const QByteArray info = resource(module.get(), RT_VERSION, id);
    QVERIFY2(!info.isEmpty(), qPrintable(u"no version details in language %1"_s.arg(id)));
    // For the Russian rows the full path becomes \StringFileInfo\041904B0\FileDescription. A value
    // that is not there reads as an empty string and fails the comparison.
    const QString prefix = u"\\StringFileInfo\\"_s + block + u'\\';
    QCOMPARE(versionValue(info, prefix + u"FileDescription"_s), description);
    QCOMPARE(versionValue(info, prefix + u"ProductName"_s), u"ОРНИКА Tracking"_s);
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
