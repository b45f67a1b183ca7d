#pragma once

#include <QByteArray>

// A reply received in full, whatever its HTTP status.
struct HttpResponse
{
    int statusCode = 0;
    QByteArray contentType;
    QByteArray body;
};
