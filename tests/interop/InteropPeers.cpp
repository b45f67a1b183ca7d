/*
 * Sets up the local servers that interoperability tests talk to and reads back what they saw: a
 * PHP shop, a Kerberos realm and a squid proxy with a choice of sign-in schemes. Each server runs
 * under a guard program through GuardedProcess, which gathers its output, and is then polled until
 * it is ready or has ended. The shop and, for Negotiate, the realm have to be started before
 * squid, which needs the shop's port and copies the realm's keytab. Afterwards a request is
 * followed by its id through the shop's request log and squid's logs. Helpers for certificates,
 * program copies and processor load complete the set.
 */
#include "InteropPeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Both paths come from the build: the program that GuardedProcess puts in front of every server,
// and the tree that PhpShop copies.
const QString kGuard = QString::fromUtf8(ORNIKA_INTEROP_GUARD);
const QString kShopSource = QString::fromUtf8(ORNIKA_INTEROP_SHOP_DIR);

// Replaces any earlier content. The folder must exist already, and a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A missing file reads as empty, so a log can be polled before its server has created it.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only files are visited and their folders made on the way, so empty folders are not carried over,
// nor are hidden files. QFile::copy does not overwrite, so a file already at the target makes this
// fail.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Gives the folder and everything in it to the user, so that squid can work
// in it after dropping root.
bool giveTo(const QString &folder, uid_t uid, gid_t gid)
{
    // The iterator below lists only what is inside, so the folder itself is handled first.
    if (::chown(QFile::encodeName(folder).constData(), uid, gid) != 0)
        return false;
    // Leaving out "." and ".." matters: with ".." the parent folder would change its owner as
    // well.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::chown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

// Looks for the parameter together with its ? or &, so "?uid=5" does not match; the 4 is the
// length of either form. From "/a?x=1&id=7%2F8&y=2" it returns "7/8". Without an id the result is
// empty.
QString idOfUrl(const QString &url)
{
    qsizetype at = url.indexOf(u"?id="_s);
    if (at < 0)
        at = url.indexOf(u"&id="_s);
    if (at < 0)
        return {};
    const qsizetype begin = at + 4;
    const qsizetype end = url.indexOf(u'&', begin);
    return QUrl::fromPercentEncoding(url.mid(begin, end < 0 ? -1 : end - begin).toLatin1());
}

// Counts the squids started by this process; together with the process id it makes each service
// name unique.
int g_squidCount = 0;

} // namespace

// The probe stops listening on return, so the port was free a moment ago but is not reserved.
// Whoever starts a server on it has to wait and see whether it came up, as PhpShop::start does
// with its retries.
quint16 freeLoopbackPort()
{
    // Linux gives connect() its local ports from 32768 up (the default of
    // ip_local_port_range in a fresh network namespace); listen(0) would
    // draw from the same range.
    constexpr int kLowest = 10'000;
    // bounded() excludes its upper end, so 32767 is the highest port drawn.
    constexpr int kBeyond = 32'768;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(kLowest, kBeyond));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    // After 200 occupied draws the system chooses the port; 0 means that this failed too.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Ends a previous run first, so an object can be reused, and drops that run's output. Success
// means only that the guard was started. Whether the server behind it works has to be learned from
// its output, log or port.
bool GuardedProcess::start(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment)
{
    stop();
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    // Errors and normal output end up in one text, so callers need to search only one place.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProcessEnvironment(environment);
    m_process->start(kGuard, QStringList{program} + arguments);
    return m_process->waitForStarted(10'000);
}

// Collects what has arrived since the last call and returns everything since start(). The text is
// kept in the object, so it can still be read after stop().
QByteArray GuardedProcess::output()
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

// Does nothing if no process exists, so calling it repeatedly is harmless. Otherwise it blocks
// until the server has ended, for up to 20 seconds if the guard does not react.
void GuardedProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // End of input: the guard stops the server and then ends itself.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(15'000)) {
            // The first line of output is read as the server's process id. Killing the guard alone
            // could leave the server running, so the server is killed first. The test for a
            // positive number matters because kill() takes 0 and negative numbers as process
            // groups.
            const QByteArray pidLine = output().split('\n').value(0);
            bool ok = false;
            const pid_t pid = static_cast<pid_t>(pidLine.trimmed().toLongLong(&ok));
            if (ok && pid > 0)
                ::kill(pid, SIGKILL);
            m_process->kill();
            m_process->waitForFinished(5'000);
        }
    }
    // Fetches the last output while the QProcess still exists; after the reset it would be lost.
    output();
    m_process.reset();
}

// The host's proxy settings would send the tests' requests somewhere other than the local servers.
// The fixed locale keeps tool messages in the wording the callers search for, and the offscreen
// platform lets Qt programs run without a display.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"http_proxy"_s, u"HTTP_PROXY"_s, u"https_proxy"_s, u"HTTPS_PROXY"_s,
                                u"all_proxy"_s, u"ALL_PROXY"_s, u"no_proxy"_s, u"NO_PROXY"_s,
                                u"ftp_proxy"_s, u"FTP_PROXY"_s})
        env.remove(name);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return env;
}

// Gives the program a folder of its own, so that each copy can have its own config.ini beside it.
// An empty configIni writes no file at all.
bool ProgramCopy::make(const QString &program, const QByteArray &configIni)
{
    if (!m_dir.isValid())
        return false;
    m_path = m_dir.filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, m_path))
        return false;
    // A Windows program loads its DLLs, the exchange module among them,
    // from its folder: linked here from the program folder.
    if (program.endsWith(u".exe"_s)) {
        // The absolute folder is needed because the links are made in another directory, where a
        // relative target would point elsewhere.
        const QDir folder = QFileInfo(program).absoluteDir();
        for (const QString &dll : folder.entryList({u"*.dll"_s}, QDir::Files)) {
            if (!QFile::link(folder.filePath(dll), m_dir.filePath(dll)))
                return false;
        }
        return configIni.isEmpty() || writeFile(m_dir.filePath(u"config.ini"_s), configIni);
    }
    // The exchange module and the proxy lookup, which the programs load and
    // start from beside themselves.
    for (const QString &module : {QStringLiteral(ORNIKA_EXCHANGE_PATH), QStringLiteral(ORNIKA_LOOKUP_PATH)}) {
        // The file may be there already, for instance when the program copied above is itself one
        // of the two, and QFile::copy would fail on it.
        if (!QFile::exists(m_dir.filePath(QFileInfo(module).fileName()))
            && !QFile::copy(module, m_dir.filePath(QFileInfo(module).fileName())))
            return false;
    }
    return configIni.isEmpty() || writeFile(m_dir.filePath(u"config.ini"_s), configIni);
}

// Serves a private copy of the shop from www, with its data in a folder beside that and so outside
// the document root. The data files are created before the server starts, so that the first
// request finds valid empty JSON.
bool PhpShop::start()
{
    const QString root = m_dir.filePath(u"www"_s);
    const QString data = m_dir.filePath(u"data"_s);
    if (!m_dir.isValid() || !copyTree(kShopSource, root) || !QDir().mkpath(data + u"/sessions"_s)
        || !writeFile(data + u"/shipments.json"_s, "{}") || !writeFile(data + u"/elsewhere.json"_s, "{}")
        || !writeFile(data + u"/requests.log"_s, {}))
        return false;
    // A port someone else took between asking and listening: try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        const QStringList arguments{u"-d"_s, u"session.save_path="_s + data + u"/sessions"_s,
                                    u"-S"_s, u"127.0.0.1:%1"_s.arg(m_port), u"-t"_s, root};
        if (!m_server.start(u"php"_s, arguments, cleanEnvironment()))
            return false;
        // Also ends the wait when the server quits, as it does if the port is taken. That is why
        // the state and the complete start message are checked again below.
        const bool up = waitFor([&] {
            return m_server.output().contains("Development Server") || !m_server.isRunning();
        }, 10s);
        if (up && m_server.isRunning() && m_server.output().contains(") started"))
            return true;
        m_server.stop();
    }
    return false;
}

// The folder is appended as it is and has to bring its own leading slash.
QString PhpShop::origin(const QString &folder) const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port) + folder;
}

// Rewrites the whole file, so shipments set earlier are gone unless passed again. Of two with the
// same id the later one stays. The key "adress" is spelled as in the service's replies and must
// not be corrected.
void PhpShop::setShipments(const QList<Shipment> &shipments)
{
    QJsonObject all;
    for (const Shipment &s : shipments) {
        all.insert(s.id, QJsonObject{{u"invoice"_s, s.id}, {u"datetime"_s, s.datetime},
                                     {u"company"_s, s.company}, {u"adress"_s, s.adress},
                                     {u"status"_s, s.status}});
    }
    writeFile(m_dir.filePath(u"data/shipments.json"_s), QJsonDocument(all).toJson());
}

// Like setShipments, this replaces the complete list, and an empty list clears it.
void PhpShop::setElsewhere(const QList<std::pair<QString, QString>> &targets)
{
    QJsonObject all;
    for (const auto &[id, url] : targets)
        all.insert(id, url);
    writeFile(m_dir.filePath(u"data/elsewhere.json"_s), QJsonDocument(all).toJson());
}

// Each line of the log is one JSON object, returned in the order written. A line that cannot be
// parsed appears as an empty object.
QList<QJsonObject> PhpShop::requests() const
{
    QList<QJsonObject> seen;
    for (const QByteArray &line : readFile(m_dir.filePath(u"data/requests.log"_s)).split('\n')) {
        if (!line.isEmpty())
            seen << QJsonDocument::fromJson(line).object();
    }
    return seen;
}

// Reads the log anew each time. An id that is missing or not a string compares as empty text, so
// an empty argument finds those requests.
QList<QJsonObject> PhpShop::requestsFor(const QString &id) const
{
    QList<QJsonObject> seen;
    for (const QJsonObject &request : requests()) {
        if (request.value(u"id"_s).toString() == id)
            seen << request;
    }
    return seen;
}

// The order is fixed by the tools: the configuration names the database, the database must exist
// before principals can be added, and the keytab is written from those principals. Only then is
// the KDC started on the finished database.
bool KerberosRealm::start(const QString &user, const QString &password)
{
    if (!m_dir.isValid())
        return false;
    m_user = user;
    m_password = password;
    const QString f = m_dir.path();
    const QString realm = QString::fromLatin1(kRealm);
    const quint16 port = freeLoopbackPort();
    // Over TCP only (udp_preference_limit 1), whose port was free just now.
    const QString clientConfig = u"[libdefaults]\n"
                                 "    default_realm = %1\n"
                                 "    dns_lookup_kdc = false\n"
                                 "    dns_lookup_realm = false\n"
                                 "    dns_canonicalize_hostname = false\n"
                                 "    rdns = false\n"
                                 "    udp_preference_limit = 1\n"
                                 "[realms]\n"
                                 "    %1 = {\n"
                                 "        kdc = 127.0.0.1:%2\n"
                                 "    }\n"_s.arg(realm).arg(port);
    // %1 is the realm, %2 the port and %3 the folder. Database, stash file, access list and log
    // all lie in that folder, so nothing of a system-wide realm is touched.
    const QString kdcConfig = u"[kdcdefaults]\n"
                              "    kdc_listen = 127.0.0.1:%2\n"
                              "    kdc_tcp_listen = 127.0.0.1:%2\n"
                              "[realms]\n"
                              "    %1 = {\n"
                              "        database_name = %3/principal\n"
                              "        key_stash_file = %3/stash\n"
                              "        acl_file = %3/kadm5.acl\n"
                              "    }\n"
                              "[logging]\n"
                              "    kdc = FILE:%3/kdc.log\n"_s.arg(realm).arg(port).arg(f);
    if (!writeFile(config(), clientConfig.toUtf8()) || !writeFile(f + u"/kdc.conf"_s, kdcConfig.toUtf8())
        || !writeFile(f + u"/kadm5.acl"_s, {}))
        return false;
    QProcess create;
    // Without this environment the tool would use the machine's own Kerberos configuration.
    create.setProcessEnvironment(environment(f));
    create.setProcessChannelMode(QProcess::MergedChannels);
    // The stash file made by -s lets krb5kdc open the database later without asking for the master
    // password.
    create.start(u"kdb5_util"_s, {u"create"_s, u"-s"_s, u"-r"_s, realm, u"-P"_s, u"interop-master-key"_s});
    if (!create.waitForFinished(60'000) || create.exitCode() != 0) {
        m_log = QString::fromUtf8(create.readAll());
        return false;
    }
    // A client derives the service name from the host it was given, so both spellings of the
    // loopback host get a principal and a key. With canonicalization turned off in the client
    // configuration, neither is rewritten to the other.
    if (!admin(u"addprinc -pw %1 %2"_s.arg(password, user)) || !admin(u"addprinc -randkey HTTP/localhost"_s)
        || !admin(u"addprinc -randkey HTTP/127.0.0.1"_s)
        || !admin(u"ktadd -k %1 HTTP/localhost HTTP/127.0.0.1"_s.arg(keytab())))
        return false;
    // With -n the KDC stays in the foreground, where the guard can watch and stop it.
    if (!m_kdc.start(u"krb5kdc"_s, {u"-n"_s}, environment(f)))
        return false;
    // Ready means that the port takes a TCP connection. The wait also ends when the KDC has quit,
    // so the final test tells the two apart.
    return waitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200) || !m_kdc.isRunning();
    }, 20s) && m_kdc.isRunning();
}

// Runs one query directly on the database, so no KDC has to be running yet. Searching for "rror"
// finds both "Error" and "error". The output is added to the log for diagnostics() in either case.
bool KerberosRealm::admin(const QString &query)
{
    QProcess kadmin;
    kadmin.setProcessEnvironment(environment(m_dir.path()));
    kadmin.setProcessChannelMode(QProcess::MergedChannels);
    kadmin.start(u"kadmin.local"_s, {u"-r"_s, QString::fromLatin1(kRealm), u"-q"_s, query});
    const bool done = kadmin.waitForFinished(30'000) && kadmin.exitCode() == 0;
    const QByteArray said = kadmin.readAll();
    m_log += QString::fromUtf8(said);
    // kadmin.local reports a failed query on its output, not in its status.
    return done && !said.contains("rror") && !said.contains("failed");
}

// The realm's configuration is shared, while the ticket cache lies in the given folder, so each
// folder is a separate sign-in. The keytab variable names a file that is not created here, which
// keeps a default keytab of the machine out of play.
QProcessEnvironment KerberosRealm::environment(const QString &folder) const
{
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"KRB5_CONFIG"_s, config());
    env.insert(u"KRB5_KDC_PROFILE"_s, m_dir.filePath(u"kdc.conf"_s));
    env.insert(u"KRB5CCNAME"_s, u"FILE:"_s + folder + u"/ticket-cache"_s);
    env.insert(u"KRB5_KTNAME"_s, u"FILE:"_s + folder + u"/no-keytab"_s);
    return env;
}

// Puts a ticket for the realm's user into the folder's cache; a program started with
// environment(folder) then finds it. start() must have run before, as it sets the user and the
// password.
bool KerberosRealm::kinit(const QString &folder)
{
    QProcess kinit;
    kinit.setProcessEnvironment(environment(folder));
    kinit.setProcessChannelMode(QProcess::MergedChannels);
    kinit.start(u"kinit"_s, {m_user});
    if (!kinit.waitForStarted())
        return false;
    kinit.write(m_password.toUtf8() + '\n');
    // The end of input keeps kinit from waiting for more if it asks again, for instance for a new
    // password.
    kinit.closeWriteChannel();
    const bool done = kinit.waitForFinished(30'000) && kinit.exitCode() == 0;
    m_log += QString::fromUtf8(kinit.readAll());
    return done;
}

QString KerberosRealm::diagnostics() const
{
    return m_log + QString::fromUtf8(readFile(m_dir.filePath(u"kdc.log"_s)).right(2000));
}

// Writes the user files for Basic and Digest whatever the scheme, so that reconfigure() can switch
// between them without a new start. A realm is needed only for the Negotiate schemes.
bool Squid::start(quint16 shopPort, const QString &serviceHost, const QList<User> &users, Scheme scheme,
                  const KerberosRealm *realm)
{
    if (!m_dir.isValid())
        return false;
    m_folder = m_dir.filePath(u"squid"_s);
    if (!QDir().mkpath(m_folder))
        return false;
    const QString htpasswd = m_folder + u"/htpasswd"_s;
    for (qsizetype i = 0; i < users.size(); ++i) {
        QStringList arguments{u"-b"_s};
        // The option -c creates the file afresh, so only the first user may have it; for a later
        // user it would erase those before.
        if (i == 0)
            arguments << u"-c"_s;
        arguments << htpasswd << users[i].name << users[i].password;
        if (QProcess::execute(u"htpasswd"_s, arguments) != 0)
            return false;
    }
    if (!writeFile(m_folder + u"/hosts"_s, "127.0.0.1 " + serviceHost.toUtf8() + "\n"))
        return false;
    QByteArray digestUsers;
    for (const User &user : users)
        digestUsers += user.name.toUtf8() + ':' + user.password.toUtf8() + '\n';
    if (!writeFile(m_folder + u"/digest"_s, digestUsers))
        return false;
    m_realm = realm;
    QProcessEnvironment environment = cleanEnvironment();
    if (realm) {
        // The keytab and krb5.conf in squid's folder, which it can read
        // after dropping root; no replay cache, which would want /var/tmp.
        QFile::remove(m_folder + u"/http.keytab"_s);
        // QFile::copy never overwrites, so copies left by an earlier start would make this one
        // fail.
        QFile::remove(m_folder + u"/krb5.conf"_s);
        if (!QFile::copy(realm->keytab(), m_folder + u"/http.keytab"_s)
            || !QFile::copy(realm->config(), m_folder + u"/krb5.conf"_s))
            return false;
        environment.insert(u"KRB5_CONFIG"_s, m_folder + u"/krb5.conf"_s);
        environment.insert(u"KRB5RCACHETYPE"_s, u"none"_s);
    }
    // Empty only if a Negotiate scheme was asked for without a realm.
    const std::optional<QString> signIn = signInConfig(scheme);
    if (!signIn)
        return false;

    // squid refuses to work as root and drops to cache_effective_user, which
    // then needs the folder; started by anyone else it stays who it is.
    const bool root = ::geteuid() == 0;
    // The account lies in static storage that another getpwnam call may overwrite, so no further
    // lookup may come before its last use in giveTo() below.
    const passwd *account = root ? (::getpwnam("proxy") ? ::getpwnam("proxy") : ::getpwnam("nobody")) : nullptr;
    if (root && !account)
        return false;

    m_signInPort = freeLoopbackPort();
    // Two calls can return the same port because neither holds it, hence the repeat until they
    // differ.
    do {
        m_openPort = freeLoopbackPort();
    } while (m_openPort == m_signInPort);
    const QString f = m_folder;
    // squid reads the certificate and its key as itself, from its folder.
    QString tlsPort;
    // 0 stands for no TLS port; waitForPorts() relies on it and then expects no HTTPS line in the
    // log.
    m_tlsPort = 0;
    if (!m_certificateFile.isEmpty()) {
        do {
            m_tlsPort = freeLoopbackPort();
        } while (m_tlsPort == m_signInPort || m_tlsPort == m_openPort);
        QFile::remove(f + u"/tls.pem"_s);
        QFile::remove(f + u"/tls.key"_s);
        if (!QFile::copy(m_certificateFile, f + u"/tls.pem"_s) || !QFile::copy(m_keyFile, f + u"/tls.key"_s))
            return false;
        tlsPort = u"https_port 127.0.0.1:%1 tls-cert=%2/tls.pem tls-key=%2/tls.key name=tls\n"_s.arg(m_tlsPort).arg(f);
    }
    // http_access stops at the first match, so the ports named open and tls let everyone in and
    // the signin port demands a user. never_direct with the one cache_peer sends every request to
    // the shop, and with caching denied none is answered by squid itself. strip_query_terms off
    // keeps the ids in the logs, where idOfUrl() looks for them. QString::arg replaces only a
    // percent sign with a number, so log codes such as %ru stay as they are.
    QString config = QStringLiteral("http_port 127.0.0.1:%1 name=signin\n"
                             "http_port 127.0.0.1:%2 name=open\n"
                             "visible_hostname interop\n"
                             "pid_filename %3/squid.pid\n"
                             "cache_log %3/cache.log\n"
                             "logformat interop %>Hs %Sh %un %ru\n"
                             "access_log stdio:%3/access.log interop\n"
                             "logformat authorization %ru %{Proxy-Authorization}>h\n"
                             "access_log stdio:%3/authorization.log authorization\n"
                             "strip_query_terms off\n"
                             "coredump_dir %3\n"
                             "cache deny all\n"
                             "cache_mem 0 MB\n"
                             "icp_port 0\n"
                             "htcp_port 0\n"
                             "netdb_filename none\n"
                             "pinger_enable off\n"
                             "logfile_rotate 0\n"
                             "shutdown_lifetime 0 seconds\n"
                             "dns_nameservers 127.0.0.1\n"
                             "hosts_file %3/hosts\n"
                             "cache_peer 127.0.0.1 parent %4 0 no-query no-digest no-netdb-exchange originserver name=shop\n"
                             "never_direct allow all\n"
                             "acl open_port myportname open tls\n"
                             "acl signed_in proxy_auth REQUIRED\n"
                             "http_access allow open_port\n"
                             "http_access allow signed_in\n"
                             "http_access deny all\n")
                         .arg(m_signInPort)
                         .arg(m_openPort)
                         .arg(f)
                         .arg(shopPort);
    // Added after the arg() calls, so that neither this text nor the extra configuration is
    // searched for placeholders.
    config.prepend(tlsPort);
    // Follows "http_access deny all", so an http_access line in it would never take effect.
    config += m_extraConfig;
    if (root)
        config += u"cache_effective_user %1\n"_s.arg(QString::fromLocal8Bit(account->pw_name));
    // Kept without the sign-in lines, so that reconfigure() can put others in front. They have to
    // come first because the proxy_auth acl depends on them.
    m_config = config;
    const QString configPath = m_folder + u"/squid.conf"_s;
    if (!writeFile(configPath, (*signIn + config).toUtf8()))
        return false;
    if (root) {
        // A temporary folder is open to its owner alone. The execute bits let the squid user pass
        // through to m_folder without being able to list the parent.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // Must follow the last file written above, squid.conf included, or that file would still
        // belong to root.
        if (!giveTo(m_folder, account->pw_uid, account->pw_gid))
            return false;
    }

    // Its own service name, so that its shared-memory segments do not meet
    // those of another squid.
    m_serviceName = u"interop%1n%2"_s.arg(QCoreApplication::applicationPid()).arg(++g_squidCount);
    m_environment = environment;
    // With -N squid stays in the foreground as a single process, so the guard can stop it and
    // isRunning() tells its real state.
    if (!m_server.start(u"squid"_s, {u"-N"_s, u"-n"_s, m_serviceName, u"-f"_s, configPath}, environment))
        return false;
    // One line each for the signin and the open port.
    return waitForPorts(2);
}

// squid opens its ports again at every start and reconfiguration.
bool Squid::waitForPorts(qsizetype opened)
{
    const auto log = [&] { return readFile(m_folder + u"/cache.log"_s); };
    const auto listening = [&] {
        // Counts over the whole log, which grows with every reconfiguration. Each opening adds two
        // HTTP lines and, with TLS, one HTTPS line: after one reconfiguration opened is 4 and two
        // HTTPS lines are required.
        return log().count("Accepting HTTP Socket connections") >= opened
            && (m_tlsPort == 0 || log().count("Accepting HTTPS Socket connections") >= opened / 2);
    };
    waitFor([&] { return listening() || !m_server.isRunning(); }, 20s);
    if (m_server.isRunning() && listening())
        return true;
    // A failed start is told whole here: QVERIFY2 cuts a long message.
    qWarning().noquote() << (m_server.isRunning() ? "squid still starting after 20 s" : "squid ended while starting")
                         << "\n--- cache.log (end) ---\n" << QString::fromUtf8(log().right(6000))
                         << "\n--- squid's output ---\n" << QString::fromUtf8(m_server.output().right(2000));
    return false;
}

// Returns the auth_param lines for a scheme with squid's folder filled in, or nothing if Negotiate
// lacks a realm. For the combined scheme Negotiate stands before Basic.
std::optional<QString> Squid::signInConfig(Scheme scheme) const
{
    const QString basic = u"auth_param basic program /usr/lib/squid/basic_ncsa_auth %1/htpasswd\n"
                          "auth_param basic realm interop\n"_s;
    const QString negotiate = u"auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -s GSS_C_NO_NAME "
                              "-k %1/http.keytab\n"
                              "auth_param negotiate children 2\n"_s;
    QString lines;
    switch (scheme) {
    case Scheme::Negotiate:
    case Scheme::NegotiateAndBasic:
        if (!m_realm)
            return std::nullopt;
        lines = scheme == Scheme::Negotiate ? negotiate : negotiate + basic;
        break;
    case Scheme::Basic:
        lines = basic;
        break;
    case Scheme::Digest:
        lines = u"auth_param digest program /usr/lib/squid/digest_file_auth %1/digest\n"
                "auth_param digest realm interop\n"_s;
        break;
    case Scheme::Ntlm:
        lines = u"auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                "auth_param ntlm children 2\n"_s;
        break;
    }
    // The NTLM lines contain no placeholder, and arg() would print a warning for them. In the
    // combined text the single arg() call fills in every %1.
    return lines.contains(u"%1"_s) ? lines.arg(m_folder) : lines;
}

// Changes only the sign-in scheme of a running squid; ports, users and the other settings stay as
// start() left them.
bool Squid::reconfigure(Scheme scheme)
{
    const std::optional<QString> signIn = signInConfig(scheme);
    if (!signIn || !m_server.isRunning())
        return false;
    // Has to be counted before the command is sent. Taken later, the count could already include
    // the reopened ports, and the wait would then ask for two more that never come.
    const qsizetype opened = readFile(m_folder + u"/cache.log"_s).count("Accepting HTTP Socket connections");
    if (!writeFile(m_folder + u"/squid.conf"_s, (*signIn + m_config).toUtf8()))
        return false;
    QProcess command;
    command.setProcessEnvironment(m_environment);
    command.setProcessChannelMode(QProcess::MergedChannels);
    // The service name and the configuration have to match those of start(), so that the command
    // reaches this squid and not another one.
    command.start(u"squid"_s, {u"-n"_s, m_serviceName, u"-f"_s, m_folder + u"/squid.conf"_s, u"-k"_s,
                               u"reconfigure"_s});
    if (!command.waitForFinished(30'000) || command.exitCode() != 0)
        return false;
    // The command returns once the signal is sent, while squid reopens its two HTTP ports
    // afterwards.
    return waitForPorts(opened + 2);
}

// Ends only the process. Its files stay in m_folder, so log() and diagnostics() can still be read.
void Squid::stop()
{
    m_server.stop();
}

QString Squid::diagnostics() const
{
    return QString::fromUtf8(readFile(m_folder + u"/cache.log"_s).right(3000));
}

QList<SquidLogEntry> Squid::log() const
{
    QList<SquidLogEntry> entries;
    for (const QByteArray &line : readFile(m_folder + u"/access.log"_s).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() != 4)
            continue;
        SquidLogEntry entry;
        entry.status = fields[0].toInt();
        entry.hierarchy = QString::fromLatin1(fields[1]);
        // squid writes "-" when nobody signed in, which becomes an empty name here.
        entry.user = fields[2] == "-" ? QString() : QUrl::fromPercentEncoding(fields[2]);
        entry.url = QString::fromLatin1(fields[3]);
        entry.id = idOfUrl(entry.url);
        entries << entry;
    }
    return entries;
}

// Returns the entries in log order. A request turned down for lack of sign-in and its repetition
// carry the same id, so both are listed.
QList<SquidLogEntry> Squid::logFor(const QString &id) const
{
    QList<SquidLogEntry> entries;
    for (const SquidLogEntry &entry : log()) {
        if (entry.id == id)
            entries << entry;
    }
    return entries;
}

QList<QByteArray> Squid::authorizationsFor(const QString &id) const
{
    QList<QByteArray> found;
    for (const QByteArray &line : readFile(m_folder + u"/authorization.log"_s).split('\n')) {
        // Splits at the first space only, because the header value contains spaces itself, as in
        // "Basic" followed by its data. The URL before it has none.
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && idOfUrl(QString::fromLatin1(line.first(space))) == id) {
            const QByteArray value = line.sliced(space + 1).trimmed();
            // A request without the header gives an empty entry rather than none, so the list
            // still has one entry per logged request with this id.
            found << (value == "-" ? QByteArray() : QByteArray::fromPercentEncoding(value));
        }
    }
    return found;
}

// Runs in the object's own folder, so the arguments can name files without a path. The exit status
// is tested as well because the exit code means nothing after a crash.
bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    process.start(u"openssl"_s, arguments);
    const bool done = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    m_log += QString::fromUtf8(process.readAll());
    return done;
}

// Makes a certificate authority, then a key and request for the server, then the certificate
// signed by that authority. Each step needs the files of the one before, and the chain stops at
// the first failure. The address stands in subjectAltName because that is where clients look for
// it. With -nodes the keys are unencrypted, so a server can load them without a passphrase. The
// certificates last two days and are meant to be made afresh.
bool TestCertificates::make()
{
    if (!m_dir.isValid())
        return false;
    const QString leafExtensions = m_dir.filePath(u"leaf.cnf"_s);
    return writeFile(leafExtensions, "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=IP:127.0.0.1\n")
        && openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"ca.key"_s,
                    u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=ORNIKA interop CA"_s,
                    u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                    u"keyUsage=critical,keyCertSign,cRLSign"_s})
        && openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, u"leaf.key"_s, u"-out"_s,
                    u"leaf.csr"_s, u"-subj"_s, u"/CN=127.0.0.1"_s})
        && openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"leaf.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s, u"ca.key"_s,
                    u"-CAcreateserial"_s, u"-out"_s, u"leaf.pem"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
                    leafExtensions});
}

// Each loop keeps about one processor core busy, to see how the programs behave under load. The
// timeout command ends it after 120 seconds at the latest.
BusyMachine::BusyMachine(int loops)
{
    for (int i = 0; i < loops; ++i) {
        auto loop = std::make_unique<GuardedProcess>();
        loop->start(u"timeout"_s, {u"120"_s, u"sh"_s, u"-c"_s, u"while :; do :; done"_s});
        m_loops.push_back(std::move(loop));
    }
}

// Tests the condition at least once, even with no time to wait, and then about every 20 ms. qWait
// keeps the event loop running meanwhile, so sockets and processes of this thread can make
// progress. The time limit is looked at only between checks, so a check that blocks can exceed it.
bool waitFor(const std::function<bool()> &check, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    while (!check()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}
