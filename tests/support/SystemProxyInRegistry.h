#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QByteArray>
#include <QString>

#include <qt_windows.h>

#include <string>

// The current user's proxy as Internet Options sets it: the values the
// dialog shows, and the connection settings WinHTTP reads. Back to a direct
// connection when done. The Wine suites that write it run one at a time.
class SystemProxyInRegistry final
{
public:
    struct Settings
    {
        QString proxy;  // "host:port"
        QString bypass; // "<local>;*.example.test"
        QString script; // a proxy script's address, instead of the proxy
    };

    explicit SystemProxyInRegistry(const Settings &settings) { m_written = write(settings); }
    ~SystemProxyInRegistry() { write({}); }
    Q_DISABLE_COPY_MOVE(SystemProxyInRegistry)

    bool written() const { return m_written; }

private:
    static bool setValue(const wchar_t *key, const wchar_t *name, DWORD type, const void *data, DWORD size)
    {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr)
            != ERROR_SUCCESS)
            return false;
        const bool set = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE *>(data), size) == ERROR_SUCCESS;
        RegCloseKey(handle);
        return set;
    }

    static bool setText(const wchar_t *key, const wchar_t *name, const QString &text)
    {
        const std::wstring value = text.toStdWString();
        return setValue(key, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t)));
    }

    static bool write(const Settings &settings)
    {
        const wchar_t *internet = LR"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
        const bool script = !settings.script.isEmpty();
        const QString proxy = script ? QString() : settings.proxy;
        const DWORD enable = proxy.isEmpty() ? 0 : 1;
        // Version 0x46, a counter, flags (1: direct, 2: through the proxy,
        // 4: a proxy script), then the proxy, its bypass list and a script
        // address, each preceded by its length.
        QByteArray connection;
        const auto appendDword = [&connection](quint32 value) {
            for (int shift = 0; shift < 32; shift += 8)
                connection.append(char((value >> shift) & 0xff));
        };
        const auto appendText = [&](const QString &text) {
            appendDword(quint32(text.size()));
            connection.append(text.toLatin1());
        };
        appendDword(0x46);
        appendDword(0);
        appendDword(script ? 5 : proxy.isEmpty() ? 1 : 2);
        appendText(proxy);
        appendText(settings.bypass);
        appendText(settings.script);
        connection.append(32, '\0');
        return setValue(internet, L"ProxyEnable", REG_DWORD, &enable, sizeof enable)
            && setText(internet, L"ProxyServer", proxy) && setText(internet, L"ProxyOverride", settings.bypass)
            && setText(internet, L"AutoConfigURL", settings.script)
            && setValue(LR"(Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)",
                        L"DefaultConnectionSettings", REG_BINARY, connection.constData(), DWORD(connection.size()));
    }

    bool m_written = false;
};
#endif
