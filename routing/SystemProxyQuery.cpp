#include "SystemProxyQuery.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

#ifdef ORNIKA_HAVE_LIBPROXY
#include <QDir>
#endif

namespace {

#ifndef _WIN32
// Whether XDG_CURRENT_DESKTOP or DESKTOP_SESSION names one of these desktops.
bool sessionIsOneOf(std::initializer_list<const char *> desktops)
{
    const QString session = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u':' + qEnvironmentVariable("DESKTOP_SESSION");
    return std::any_of(desktops.begin(), desktops.end(), [&session](const char *desktop) {
        return session.contains(QLatin1StringView(desktop), Qt::CaseInsensitive);
    });
}
#endif

#ifdef ORNIKA_HAVE_LIBPROXY
// libproxy reads what the desktop names through its modules alone: GNOME's
// settings in a GNOME or MATE session, KDE's with its KDE module, besides
// the proxy variables it reads itself. Where none has anything to read its
// answer is "direct", and asking it would only start ornika-proxy-lookup and
// map its proxy-script runner there, JavaScriptCore with ICU: about 10 ms
// of the first check and 20 MiB.
// The test is wider than libproxy's own, never narrower: a session that
// only looks like GNOME's, an unknown module or any proxy variable (also
// those that curl and we ignore) still asks.
bool libproxyHasNothingToRead()
{
    static const bool knownModulesOnly = [] {
        if (!qEnvironmentVariableIsEmpty("PX_MODULE_PATH"))
            return false;
        const QDir modules(QStringLiteral(ORNIKA_LIBPROXY_MODULE_DIR));
        for (const QString &name : modules.entryList(QDir::Files)) {
            // The proxy-script runners and the network watchers read no
            // settings. (A name filter would build a regular expression.)
            if (!name.endsWith(QStringLiteral(".so")))
                continue;
            if (name != QStringLiteral("config_gnome3.so") && !name.startsWith(QStringLiteral("pacrunner_"))
                && !name.startsWith(QStringLiteral("network_")))
                return false;
        }
        return true;
    }();
    if (!knownModulesOnly)
        return false;
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "GNOME_DESKTOP_SESSION_ID"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return false;
    }
    return !sessionIsOneOf({"gnome", "mate", "unity"});
}
#endif

#ifdef _WIN32
// Qt's query answers "direct" without asking WinHTTP for a script when the
// user's Internet settings name no proxy, no script and no auto-detection,
// and the machine's WinHTTP settings (netsh winhttp) name no proxy either;
// those it reads only without the user's or in a service, and here always.
bool winHttpHasNothingToRead()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user))
        return false;
    const bool userNames = user.fAutoDetect || user.lpszAutoConfigUrl || user.lpszProxy;
    for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
        if (text)
            GlobalFree(text);
    }
    if (userNames)
        return false;
    WINHTTP_PROXY_INFO machine{};
    if (!WinHttpGetDefaultProxyConfiguration(&machine))
        return false;
    const bool machineNames = machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    for (LPWSTR text : {machine.lpszProxy, machine.lpszProxyBypass}) {
        if (text)
            GlobalFree(text);
    }
    return !machineNames;
}
#endif

#ifndef _WIN32
// One GNOME setting as gsettings prints it ('auto', 'http://…'), unquoted.
QString gnomeSetting(const QString &key)
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return {};
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), key});
    if (!process.waitForFinished(2000) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(500);
        return {};
    }
    QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        value = value.mid(1, value.size() - 2);
    return value;
}

// libproxy reads GNOME's settings in a GNOME session (its gsettings module).
bool inGnomeSession()
{
    return sessionIsOneOf({"gnome", "unity"});
}
#endif

} // namespace

QString systemProxyScript()
{
    const QByteArray variable = qgetenv("http_proxy").trimmed();
    if (variable.startsWith("pac+"))
        return QString::fromUtf8(variable.sliced(4));
#ifdef _WIN32
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    QString script;
    if (config.lpszAutoConfigUrl)
        script = QString::fromWCharArray(config.lpszAutoConfigUrl);
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        if (text)
            GlobalFree(text);
    }
    return script;
#else
    if (!inGnomeSession() || gnomeSetting(QStringLiteral("mode")) != QStringLiteral("auto"))
        return {};
    return gnomeSetting(QStringLiteral("autoconfig-url"));
#endif
}

bool systemLookupHasNothingToRead()
{
#ifdef ORNIKA_HAVE_LIBPROXY
    return libproxyHasNothingToRead();
#elif defined(_WIN32)
    return winHttpHasNothingToRead();
#else
    return false;
#endif
}
