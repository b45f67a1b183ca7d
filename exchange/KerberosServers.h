#pragma once

#include <QString>
#include <QStringList>

// The Kerberos servers (KDCs) of the default realm as the system's Kerberos
// configuration names them: the files of KRB5_CONFIG, else /etc/krb5.conf.
// Empty where it names none (servers found through DNS, Windows).
QStringList kerberosServers();

// The same, read from that configuration text.
QStringList kerberosServersIn(const QString &config);
