#pragma once

#include <QString>

// The proxy a site names in config.ini. Built by the settings loader,
// applied by the HTTP client. Scheme is never set by the file.
struct TProxySettings
{
    QString host;
    int port = 80;
    QString userName;
    QString password;
    QString scheme;

    friend bool operator==(const TProxySettings &, const TProxySettings &) = default;
};
