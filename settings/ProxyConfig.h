#pragma once

#include "ProxySettings.h"

#include <QString>

class IniFile;

// What config.ini says about the proxy. Deliberately has no debug or stream
// output: the record holds the proxy password.
struct ProxyFileSettings
{
    bool enabled = false;
    TProxySettings record;

    friend bool operator==(const ProxyFileSettings &, const ProxyFileSettings &) = default;
};

// Section [Proxy]: Enable (integer, 0 = off), then Host, Port, User, Pass.
// When off, the record keeps its defaults.
[[nodiscard]] ProxyFileSettings readProxySettings(const IniFile &ini);
[[nodiscard]] ProxyFileSettings loadProxySettings(const QString &path);

// The status-panel wording.
[[nodiscard]] QString proxyStateText(bool enabled);

// config.ini lives beside the executable.
[[nodiscard]] QString configFilePath(const QString &executableDir);
