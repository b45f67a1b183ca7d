#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The integer rule of Windows profile strings (Delphi TIniFile.ReadInteger):
// blanks around the text are ignored, then an optional sign and either
// decimal digits or hex digits after "$", "x" or "0x" (any case).
// Decimal must fit a signed 32-bit int; hex may use all 32 bits
// ("$FFFFFFFF" is -1). Anything else gives nullopt.
[[nodiscard]] std::optional<int> parseProfileInteger(QStringView text);

// Text saved in the ANSI code page, as the profile functions read a file
// without a BOM: the system's (GetACP) on Windows; elsewhere windows-1251,
// the code page of the Russian Windows desks such a file comes from.
[[nodiscard]] QString ansiCodePageText(QByteArrayView bytes);

// Read-only INI text with the rules of GetPrivateProfileString, so that a
// config.ini written for the Windows client reads the same here. The text is
// parsed once at load; lookups only scan a small index.
class IniFile final
{
public:
    // Longest value a lookup returns, as with Delphi's 2048-char buffer.
    static constexpr qsizetype MaxValueLength = 2047;

    IniFile() = default;

    // A missing or unreadable file reads as empty.
    [[nodiscard]] static IniFile fromFile(const QString &path);
    // UTF-16/32 or UTF-8 by their BOM; without one, UTF-8 when the bytes
    // are valid UTF-8, else the Windows ANSI code page (ansiCodePageText).
    [[nodiscard]] static IniFile fromText(QByteArray bytes);

    [[nodiscard]] QString readString(QStringView section, QStringView key,
                                     const QString &defaultValue) const;
    // Whether the file's value for the key is longer than MaxValueLength,
    // so that readString gives it cut.
    [[nodiscard]] bool isValueCut(QStringView section, QStringView key) const;
    [[nodiscard]] int readInteger(QStringView section, QStringView key, int defaultValue) const;

private:
    // Offsets into m_text rather than views, so copies and moves stay valid.
    struct Span
    {
        qsizetype begin = 0;
        qsizetype size = 0;
    };
    struct Entry
    {
        Span key;
        Span value;
        bool cut = false;
    };
    struct Section
    {
        Span name;
        qsizetype firstEntry = 0;
        qsizetype entryCount = 0;
    };

    void index();
    [[nodiscard]] QStringView view(Span span) const;
    [[nodiscard]] const Entry *find(QStringView section, QStringView key) const;

    QString m_text;
    QList<Section> m_sections;
    QList<Entry> m_entries;
};
