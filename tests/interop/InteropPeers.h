#pragma once

// Real peers for the interop tests: PHP's built-in server with a small shop,
// squid in front of it, busy loops beside them. Each runs as a child of the
// test on 127.0.0.1 with its files in a temporary folder, and ends with its
// object; run-guarded.sh ends it also when the test dies.

#include "ProgramRunner.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

// A port on 127.0.0.1 that nothing listens on at the moment of asking, taken
// below the ephemeral range: a peer started on it a moment later does not
// find it taken by the client side of some other suite's connection.
quint16 freeLoopbackPort();

// One server under run-guarded.sh.
class GuardedProcess final
{
public:
    GuardedProcess() = default;
    GuardedProcess(const GuardedProcess &) = delete;
    GuardedProcess &operator=(const GuardedProcess &) = delete;
    ~GuardedProcess() { stop(); }

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Ends the server and waits for it; does nothing when it is not running.
    void stop();
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    // Everything the server wrote so far, both streams.
    QByteArray output();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// The environment our programs run in: no proxy of the host, UTF-8 text.
QProcessEnvironment cleanEnvironment();

// runProgram (ProgramRunner.h) in that environment.
inline ProgramRun runProgram(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments, cleanEnvironment());
}

// A copy of the program in a folder of its own, beside a config.ini.
class ProgramCopy final
{
public:
    bool make(const QString &program, const QByteArray &configIni = {});
    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// PHP's built-in server serving a copy of tests/interop/shop.
class PhpShop final
{
public:
    struct Shipment
    {
        QString id;
        QString datetime;
        QString company;
        QString adress;
        QString status;
    };

    bool start();
    void stop() { m_server.stop(); }
    quint16 port() const { return m_port; }
    // http://127.0.0.1:PORT, plus a page folder such as "/cp1251".
    QString origin(const QString &folder = {}) const;

    void setShipments(const QList<Shipment> &shipments);
    // Where elsewhere/tracking.php sends an id.
    void setElsewhere(const QList<std::pair<QString, QString>> &targets);
    // One object per request any page saw, in order.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requestsFor(const QString &id) const;
    QString docRoot() const { return m_dir.filePath(QStringLiteral("www")); }

private:
    QTemporaryDir m_dir;
    GuardedProcess m_server;
    quint16 m_port = 0;
};

// An MIT Kerberos KDC on 127.0.0.1 with a realm of its own: a user, and the
// proxy's service keys for both names a client may give it (HTTP/localhost,
// HTTP/127.0.0.1) in a keytab. krb5.conf names only this KDC, looks nothing
// up in DNS and takes host names as written, so a client asks for the
// ticket of HTTP@<the host it was given>.
class KerberosRealm final
{
public:
    static constexpr char kRealm[] = "ORNIKA.INTEROP";

    bool start(const QString &user, const QString &password);
    void stop() { m_kdc.stop(); }
    QString keytab() const { return m_dir.filePath(QStringLiteral("http.keytab")); }
    QString config() const { return m_dir.filePath(QStringLiteral("krb5.conf")); }
    // cleanEnvironment() with this realm's krb5.conf and a ticket cache of
    // its own in folder: after kinit(), the user's ticket; else none.
    QProcessEnvironment environment(const QString &folder) const;
    // Signs the user in with the password, into the cache that
    // environment(folder) names.
    bool kinit(const QString &folder);
    QString diagnostics() const;

private:
    bool admin(const QString &query);

    QTemporaryDir m_dir;
    GuardedProcess m_kdc;
    QString m_user;
    QString m_password;
    QString m_log;
};

// A certificate authority of the test's own and a leaf it signed for
// 127.0.0.1 (an IP subjectAltName), made by openssl in a temporary folder.
class TestCertificates final
{
public:
    bool make();
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("leaf.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("leaf.key")); }
    QString diagnostics() const { return m_log; }

private:
    bool openssl(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_log;
};

// One line of squid's access log.
struct SquidLogEntry
{
    int status = 0;
    QString hierarchy; // FIRSTUP_PARENT when it went on to the shop
    QString user;      // decoded; empty when none
    QString url;
    QString id;        // the url's id, decoded
};

// squid on two ports of 127.0.0.1, both forwarding every request to the shop:
// one that asks for a name and password (basic_ncsa_auth over an htpasswd
// file), one that does not. Its own hosts file maps the service's host to
// 127.0.0.1 and its DNS goes to 127.0.0.1, so no name leaves the machine.
class Squid final
{
public:
    struct User
    {
        QString name;
        QString password;
    };

    // How the sign-in port asks: basic_ncsa_auth, digest_file_auth, or
    // ntlm_fake_auth (any name and password pass). Squid offers every scheme
    // it is configured with, so each scheme gets a squid of its own.
    // negotiate_kerberos_auth over a realm's keytab, alone or beside
    // basic_ncsa_auth.
    enum class Scheme { Basic, Digest, Ntlm, Negotiate, NegotiateAndBasic };

    // shopPort may be one nobody listens on: squid then answers with its
    // own error pages.
    bool start(quint16 shopPort, const QString &serviceHost, const QList<User> &users, Scheme scheme = Scheme::Basic,
               const KerberosRealm *realm = nullptr);
    void stop();
    // Has the running squid sign in with another scheme (squid -k
    // reconfigure), as an administrator changes it between two checks.
    // Negotiate needs a squid started with a realm.
    bool reconfigure(Scheme scheme);
    // Lines added to squid.conf by the next start().
    void setExtraConfig(const QString &lines) { m_extraConfig = lines; }
    // The next start() opens a third port, like the open one but over TLS
    // (https_port) with this certificate: an https:// proxy.
    void setTlsCertificate(const QString &certificateFile, const QString &keyFile)
    {
        m_certificateFile = certificateFile;
        m_keyFile = keyFile;
    }
    quint16 tlsPort() const { return m_tlsPort; }
    quint16 signInPort() const { return m_signInPort; }
    quint16 openPort() const { return m_openPort; }
    QList<SquidLogEntry> log() const;
    QList<SquidLogEntry> logFor(const QString &id) const;
    // The Proxy-Authorization of each request for the id, as it came.
    QList<QByteArray> authorizationsFor(const QString &id) const;
    // Why start() failed, for the test's message.
    QString diagnostics() const;

private:
    std::optional<QString> signInConfig(Scheme scheme) const;
    bool waitForPorts(qsizetype opened);

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_serviceName;
    QString m_extraConfig;
    QString m_config; // squid.conf but for the sign-in lines
    QProcessEnvironment m_environment;
    const KerberosRealm *m_realm = nullptr;
    QString m_certificateFile;
    QString m_keyFile;
    GuardedProcess m_server;
    quint16 m_signInPort = 0;
    quint16 m_openPort = 0;
    quint16 m_tlsPort = 0;
};

// A few processes spinning for as long as the object lives (at most two
// minutes), so that the programs under test share the cores as on a busy
// office machine.
class BusyMachine final
{
public:
    explicit BusyMachine(int loops = 3);

private:
    std::vector<std::unique_ptr<GuardedProcess>> m_loops;
};

// Waits, turning the event loop, until the check holds or the time is up.
bool waitFor(const std::function<bool()> &check, std::chrono::milliseconds wait);
