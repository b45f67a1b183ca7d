#pragma once

#include "ProxySettings.h"

#include <QString>
#include <QStringList>

class IniFile;

// What config.ini says about the proxy. Deliberately has no debug or stream
// output: the record holds the proxy password.
struct ProxyFileSettings
{
    bool enabled = false;
    TProxySettings record;
    // "User" and "Pass" when the file's value is longer than the profile
    // functions read (IniFile::MaxValueLength): the record holds it cut,
    // and a cut name or password must not go to the proxy.
    QStringList cutKeys;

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
