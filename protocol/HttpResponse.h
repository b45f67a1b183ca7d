#pragma once

#include <QByteArray>
#include <QString>

// A reply received in full, whatever its HTTP status.
struct HttpResponse
{
    int statusCode = 0;
    QByteArray contentType;
    QByteArray body;
    QByteArray reasonPhrase; // as the status line gave it; empty over HTTP/2
    QString viaProxy;        // the proxy that passed it on (host:port); empty when direct
};
