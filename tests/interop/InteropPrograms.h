#pragma once

// What the proxy suites share: the programs under test, the service they
// ask, the shop's one kind of shipment, and a config.ini naming a proxy.

#include "InteropPeers.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

inline const QString kTrack = QString::fromUtf8(ORNIKA_TRACK_PATH);
inline const QString kWindow = QString::fromUtf8(ORNIKA_WINDOW_DRIVER_PATH);
inline const QUrl kService(QString::fromUtf8(ORNIKA_SERVICE_URL));
// The Windows build's ornika-track.exe in its program folder, and the Wine
// it runs under (build-windows/wine-run), when scripts/windows names them:
// the same peers then meet the Windows program too.
inline const QString kWindowsTrack = qEnvironmentVariable("ORNIKA_WINDOWS_TRACK");
inline const QString kWineRun = qEnvironmentVariable("ORNIKA_WINE_RUN");

inline bool isWindowsProgram(const QString &program)
{
    return program.endsWith(QStringLiteral(".exe"));
}

// Runs a copy of one of the programs above (ProgramCopy), a Windows one
// under Wine.
inline ProgramRun runTested(const QString &program, const QString &copy, const QStringList &arguments,
                            const QProcessEnvironment &environment)
{
    if (isWindowsProgram(program))
        return runProgram(kWineRun, QStringList{copy} + arguments, environment);
    return runProgram(copy, arguments, environment);
}

inline PhpShop::Shipment shipment(const QString &id)
{
    using namespace Qt::StringLiterals;
    return {id, u"01.03.2024 10:00"_s, u"ООО «Ромашка»"_s, u"г. Москва, ул. Тверская, 1"_s, u"В пути"_s};
}

inline QByteArray configIni(quint16 port, const QString &user = {}, const QString &password = {})
{
    QByteArray ini = "[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=" + QByteArray::number(port) + "\n";
    if (!user.isEmpty())
        ini += "User=" + user.toUtf8() + "\n";
    if (!password.isEmpty())
        ini += "Pass=" + password.toUtf8() + "\n";
    return ini;
}
