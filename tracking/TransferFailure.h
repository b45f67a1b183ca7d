#pragma once

#include <QString>

#include <optional>

struct ProxyRoute;

// What is known about an exchange that libcurl ended with an error.
struct TransferFailure
{
    int code = 0;             // the CURLcode
    int osErrno = 0;          // the system's error number, when libcurl kept one
    long connectCode = 0;     // the proxy's answer to CONNECT (https through a proxy)
    bool replyStarted = false; // a status line has arrived
    qint64 received = 0;       // body bytes received
    std::optional<qint64> announced; // Content-Length
    QString service;           // host[:port] of the address asked
    QString detail;            // libcurl's own text
};

// One clear Russian sentence for the user. A failure that can only lie with
// the proxy names the proxy.
QString transferFailureMessage(const TransferFailure &failure, const ProxyRoute &route);

// The proxy answered 407: it wants a name and password, or refused ours.
QString proxyAuthenticationMessage(const ProxyRoute &route);
