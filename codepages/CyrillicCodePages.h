#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// windows-1251 and KOI8-R, the code pages a Russian service may still answer
// in and a Russian Windows saves text files in, for Qt builds without ICU
// (Qt's own Windows binaries), where QStringDecoder knows only the Unicode
// encodings and Latin-1.
std::optional<QString> decodeCyrillicCodePage(QByteArrayView charset, QByteArrayView bytes);
