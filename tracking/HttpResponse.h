#pragma once

#include <QByteArray>

// A reply received in full, whatever its HTTP status.
struct HttpResponse
{
    int statusCode = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray reasonPhrase; // as the status line gave it; empty over HTTP/2
};
