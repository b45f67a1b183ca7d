/*
 * Finds the KDCs of the default realm by a small line-by-line reading of krb5.conf.
 * kerberosServers() joins the readable configuration files into one text and hands it to
 * kerberosServersIn(), which tracks the current section and realm block and collects kdc entries
 * per realm. TrackingHttpClient.cpp uses the result only to name the servers in its messages.
 */
#include "KerberosServers.h"

#include <QFile>
#include <QHash>

using namespace Qt::StringLiterals;

QStringList kerberosServersIn(const QString &config)
{
    // krb5.conf: [libdefaults] default_realm = R, and [realms] R = { kdc = host[:port] ... }.
    QString section;
    QString defaultRealm;
    QHash<QString, QStringList> servers;
    QString realm; // inside its braces
    for (QString line : config.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            section = line.mid(1, line.indexOf(u']') - 1).trimmed().toLower();
            realm.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Without "=", left(-1) keeps the whole line, so a lone "}" reaches the test below with an
        // empty value.
        const QString key = line.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        if (section == u"libdefaults"_s && key == u"default_realm"_s) {
            defaultRealm = value;
        } else if (section == u"realms"_s) {
            if (line == u"}"_s)
                realm.clear();
            else if (value == u"{"_s)
                realm = key;
            else if (!realm.isEmpty() && key == u"kdc"_s && !value.isEmpty())
                servers[realm] << value;
        }
    }
    // Looked up last, since default_realm may follow [realms]; without one the list is empty.
    return servers.value(defaultRealm);
}

QStringList kerberosServers()
{
    const QByteArray variable = qgetenv("KRB5_CONFIG");
    const QStringList files = variable.isEmpty() ? QStringList{u"/etc/krb5.conf"_s}
                                                 : QFile::decodeName(variable).split(u':', Qt::SkipEmptyParts);
    QString config;
    for (const QString &path : files) {
        QFile file(path);
        // Unreadable files are skipped; the added newline keeps one file's last line apart from
        // the next file's first.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            config += QString::fromUtf8(file.readAll()) + u'\n';
    }
    return kerberosServersIn(config);
}
