/*
 * Reads the [Proxy] section of config.ini into a settings record and supplies the file's path and
 * the status wording. loadProxySettings parses the file and hands it to readProxySettings; a file
 * that cannot be opened reads as empty, which means no proxy.
 */
#include "ProxyConfig.h"

#include "IniFile.h"

#include <QDir>

using namespace Qt::StringLiterals;

ProxyFileSettings readProxySettings(const IniFile &ini)
{
    static constexpr QStringView section = u"Proxy";

    ProxyFileSettings settings;
    // A missing or non-numeric Enable also gives 0: "yes" is off, "2" and "-1" are on.
    if (ini.readInteger(section, u"Enable", 0) == 0)
        return settings;

    settings.enabled = true;
    TProxySettings &record = settings.record;
    record.host = ini.readString(section, u"Host", QString());
    record.port = ini.readInteger(section, u"Port", 80);
    record.userName = ini.readString(section, u"User", QString());
    record.password = ini.readString(section, u"Pass", QString());
    for (const QString &key : {u"User"_s, u"Pass"_s}) {
        if (ini.isValueCut(section, key))
            settings.cutKeys.append(key);
    }
    return settings;
}

ProxyFileSettings loadProxySettings(const QString &path)
{
    return readProxySettings(IniFile::fromFile(path));
}

QString proxyStateText(bool enabled)
{
    return enabled ? u"Используется Proxy"_s : u"Не используется Proxy"_s;
}

QString configFilePath(const QString &executableDir)
{
    return QDir(executableDir).filePath(u"config.ini"_s);
}
