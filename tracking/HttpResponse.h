#pragma once

#include <QByteArray>

// A reply received in full, whatever its HTTP status.
struct HttpResponse
{
    int statusCode = 0;
    QByteArray contentType;
    QByteArray body;
    // As the status line gave it; HTTP/2 replies carry none.
    QByteArray reasonPhrase;
};
