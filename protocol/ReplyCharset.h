#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The charset named by a Content-Type header: the header split at ';', the
// first part that starts with "charset" (any case, blanks around it ignored)
// split at '=', and when that gives exactly two parts, the second, trimmed.
std::optional<QByteArray> charsetParameter(QByteArrayView contentType);

// True when the body is UTF-8: the header names no charset ("charset="
// with nothing after it included) or names utf-8.
bool namesUtf8(QByteArrayView contentType);

// The reply body as text: UTF-8 when namesUtf8, otherwise decoded by the
// named charset. Malformed bytes become replacement characters. Throws TrackingError for a charset nobody knows.
QString decodeReplyBody(const QByteArray &body, QByteArrayView contentType);
