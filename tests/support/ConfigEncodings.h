#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringEncoder>

#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

// A config.ini as the editors of a Russian Windows desk save it.
enum class ConfigEncoding {
    Utf8,        // Notepad since Windows 10 1903
    Utf8Bom,     // «UTF-8 с BOM»
    Windows1251, // «ANSI», Notepad's default before
    Utf16LeBom,  // «Юникод»
};
Q_DECLARE_METATYPE(ConfigEncoding)

// ASCII, the Russian alphabet and Ё/ё in windows-1251 written out by hand,
// apart from the program's own table; anything else becomes "?", as Notepad
// writes it.
inline QByteArray inWindows1251(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            bytes += char(u);
        else if (u >= 0x0410 && u <= 0x044F)
            bytes += char(0xC0 + (u - 0x0410));
        else if (u == 0x0401)
            bytes += char(0xA8);
        else if (u == 0x0451)
            bytes += char(0xB8);
        else
            bytes += '?';
    }
    return bytes;
}

inline QByteArray configBytes(QStringView text, ConfigEncoding encoding)
{
    switch (encoding) {
    case ConfigEncoding::Utf8:
        break;
    case ConfigEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case ConfigEncoding::Windows1251:
        return inWindows1251(text);
    case ConfigEncoding::Utf16LeBom: {
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return encoder.encode(text);
    }
    }
    return text.toUtf8();
}

// The encodings by name, for a table's rows.
inline const std::pair<const char *, ConfigEncoding> kConfigEncodings[] = {
    {"UTF-8", ConfigEncoding::Utf8},
    {"UTF-8 with BOM", ConfigEncoding::Utf8Bom},
    {"windows-1251", ConfigEncoding::Windows1251},
    {"UTF-16LE with BOM", ConfigEncoding::Utf16LeBom},
};

// Whether a file saved in windows-1251 reads as such here: the program reads
// it in the ANSI code page, which on Windows is the system's.
inline bool ansiCodePageIs1251()
{
#ifdef Q_OS_WIN
    return GetACP() == 1251;
#else
    return true;
#endif
}
