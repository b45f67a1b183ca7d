/*
 * Runs three loopback servers and lets the identifier in a request decide how the reply goes
 * wrong. prepare() turns a case into a URL whose id is the case's name and sets the client's proxy
 * to match; answer() and answerAsProxy() read that id back, so the strings of misbehaviourName()
 * and those compared in the handlers have to agree. The TLS listener serves one case and ignores
 * the id. The big bodies, the certificate and the refused port are made once in the constructor.
 * Slow replies are driven by timers, so the event loop of the service's thread has to keep
 * turning.
 */
#pragma once

// Loopback servers that misbehave in every way a tracking service or a proxy
// can, chosen per request by the identifier. Shared by the tests and the
// soak benchmark. Everything listens on 127.0.0.1 only.

#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "TrackingHttpClient.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <array>
#include <memory>

// The value of an enumerator is its index in the table of misbehaviourName(), so a new case goes
// to the same position in both, and into kAllMisbehaviours as well.
enum class Misbehaviour {
    Good,
    ShortBody,
    ResetMidBody,
    NotHttp,
    Silent,
    Trickle,
    EndlessBody,
    OversizedBody,
    RedirectLoop,
    RedirectToRefusedPort,
    HttpsToHttp,
    MalformedChunked,
    InvalidUtf8,
    UnknownCharset,
    DeepNesting,
    LargeReply,
    ProxyWrongCredentials,
    ProxyCloses,
};

inline constexpr std::array kAllMisbehaviours = {
    Misbehaviour::Good, Misbehaviour::ShortBody, Misbehaviour::ResetMidBody, Misbehaviour::NotHttp,
    Misbehaviour::Silent, Misbehaviour::Trickle, Misbehaviour::EndlessBody, Misbehaviour::OversizedBody,
    Misbehaviour::RedirectLoop,
    Misbehaviour::RedirectToRefusedPort, Misbehaviour::HttpsToHttp, Misbehaviour::MalformedChunked,
    Misbehaviour::InvalidUtf8, Misbehaviour::UnknownCharset, Misbehaviour::DeepNesting,
    Misbehaviour::LargeReply, Misbehaviour::ProxyWrongCredentials, Misbehaviour::ProxyCloses,
};

inline const char *misbehaviourName(Misbehaviour m)
{
    // Positions follow the enum: Good is 0 and gives good, ProxyCloses is 17 and gives
    // proxy-closes. The names hold just letters, digits and hyphens, so they pass through a query
    // unescaped and idOf() gets them back unchanged.
    static constexpr const char *names[] = {
        "good", "short-body", "reset-mid-body", "not-http", "silent", "trickle", "endless-body", "oversized-body",
        "redirect-loop", "redirect-to-refused-port", "https-to-http", "malformed-chunked", "invalid-utf8", "unknown-charset",
        "deep-nesting", "large-reply", "proxy-wrong-credentials", "proxy-closes",
    };
    return names[static_cast<int>(m)];
}

class MisbehavingService final : public QObject
{
public:
    static constexpr int kTrickleIntervalMs = 100;
    static constexpr int kNesting = 100'000;
    static constexpr qsizetype kLargeReplySize = 10 * 1024 * 1024;
    static inline const QString kProxyPassword = QStringLiteral("Zq9-unique-Pr0xy-Pa55");

    explicit MisbehavingService(const QString &supportDir)
    {
        using namespace Qt::StringLiterals;
        m_origin.setRecording(false);
        m_proxy.setRecording(false);
        m_origin.listen();
        m_proxy.listen();

        // Binding a port and letting it go again yields a number on which nothing listens, so a
        // connection to it is refused at once instead of timing out.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        m_refusedPort = closed.serverPort();
        closed.close();

        m_origin.setHandler([this](const HttpRequest &request, HttpResponder &out) { answer(request, out); });
        m_proxy.setHandler([this](const HttpRequest &request, HttpResponder &out) { answerAsProxy(request, out); });

        // Without both files the TLS listener does not start and m_certificatePem stays empty.
        // tlsAvailable() then returns false, and prepare() has no usable port for HttpsToHttp.
        QFile certFile(supportDir + u"/loopback-tls.crt"_s);
        QFile keyFile(supportDir + u"/loopback-tls.key"_s);
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            const QSslCertificate cert(certFile.readAll());
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(cert);
            tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
            m_tls.setSslConfiguration(tls);
            // The clients tuned for this service trust our loopback
            // certificate; nothing changes for any other host.
            m_certificatePem = cert.toPem();
            m_tls.listen(QHostAddress::LocalHost);
            connect(&m_tls, &QSslServer::pendingConnectionAvailable, this, &MisbehavingService::acceptTls);
        }

        QByteArray large = R"({"invoice":"L","pad":")";
        large.append(kLargeReplySize, 'x');
        large.append(R"(","status":"ok"})");
        m_largeReply = std::move(large);
        // Opens 100,000 arrays inside one member and closes them all again. The text is
        // well-formed JSON, so its depth is the one thing a decoder can object to.
        QByteArray deep = R"({"invoice":"D","x":)";
        deep.append(kNesting, '[');
        deep.append(kNesting, ']');
        deep.append(R"(,"status":"ok"})");
        m_deepReply = std::move(deep);
    }

    // Shorter time-outs, so that the slow cases end quickly, and trust in
    // the loopback certificate alone.
    void tune(TrackingHttpClient &client) const
    {
        // The 1.5 s are fifteen of trickle's 100 ms intervals, so a limit on silence between bytes
        // does not end that case; the 4 s for the whole check do.
        client.setTransferTimeout(std::chrono::milliseconds(1500));
        client.setCheckDeadline(std::chrono::milliseconds(4000));
        client.setTrustedCertificates(m_certificatePem);
    }

    // Points the client at the case: through the proxy for the proxy cases,
    // straight otherwise.
    QUrl prepare(TrackingHttpClient &client, Misbehaviour m) const
    {
        using namespace Qt::StringLiterals;
        // The request carries its case itself, so the service keeps no current case, and requests
        // for different cases may overlap.
        const QString id = QString::fromLatin1(misbehaviourName(m));
        if (m == Misbehaviour::ProxyWrongCredentials || m == Misbehaviour::ProxyCloses) {
            // The proxy is given by address and receives the absolute URL, so the service's name
            // need not be looked up on this machine.
            client.setProxySettings({u"127.0.0.1"_s, m_proxy.port(), u"clerk"_s, kProxyPassword, {}});
            return QUrl(u"http://www.ornika.ru/tracking.php?id="_s + id);
        }
        // Empty settings undo the proxy of an earlier case when the same client is prepared again.
        client.setProxySettings({});
        // By name: Schannel, libcurl's TLS on Windows, matches no IP address
        // in a certificate. localhost never leaves the loopback interface.
        if (m == Misbehaviour::HttpsToHttp)
            return QUrl(u"https://localhost:%1/tracking.php?id="_s.arg(m_tls.serverPort()) + id);
        return QUrl(m_origin.origin() + u"/tracking.php?id="_s + id);
    }

    bool tlsAvailable() const { return m_tls.isListening(); }
    // The straight cases' service, as the messages name it: 127.0.0.1 and this port.
    quint16 servicePort() const { return m_origin.port(); }
    // Where redirect-to-refused-port sends the client: nothing listens there.
    quint16 refusedPort() const { return m_refusedPort; }

private:
    static QByteArray idOf(const HttpRequest &request)
    {
        // Takes everything behind the first id= up to the end of the target. The target has to
        // contain one, and nothing may follow the name.
        return request.target.sliced(request.target.indexOf("id=") + 3);
    }

    void answer(const HttpRequest &request, HttpResponder &out)
    {
        const QByteArray id = idOf(request);
        if (id == "good") {
            out.send(200, "OK", kJson, R"({"invoice":"G-1","datetime":"01.02.2016 10:00","company":"X","adress":"Y","status":"ok"})");
        } else if (id == "short-body") {
            // Announces 400 bytes, sends 12 and closes in an orderly way, so the end comes before
            // the length is met.
            out.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"invoice\":\"");
            out.close();
        } else if (id == "reset-mid-body") {
            out.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"invoice\":\"");
            // The delay gives the header and the first bytes time to arrive, since a reset may
            // discard what is still on its way. The responder is captured by value because it is
            // used after this call has returned.
            QTimer::singleShot(20, this, [out] { out.reset(); });
        } else if (id == "not-http") {
            out.sendRaw("SSH-2.0-OpenSSH\r\n");
            out.close();
        } else if (id == "silent") {
            // Never answers; the connection stays open until the client gives up.
        } else if (id == "trickle") {
            // At one blank every 100 ms a thousand million bytes would take about three years, so
            // the announced length is not reached.
            out.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
            stream(out, kTrickleIntervalMs, " ");
        } else if (id == "endless-body") {
            out.sendRaw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            // One chunk of 262144 bytes, whose size line reads 40000 in hexadecimal. No chunk of
            // size zero follows, so the body has no end.
            QByteArray chunk = QByteArray::number(256 * 1024, 16) + "\r\n";
            chunk.append(256 * 1024, ' ');
            chunk.append("\r\n");
            stream(out, 2, chunk);
        } else if (id == "oversized-body") {
            // One byte over the cap, its length announced.
            out.send(200, "OK", kJson, QByteArray(TrackingHttpClient::kMaxBodySize + 1, ' '));
        } else if (id == "redirect-loop") {
            // Points back at its own target, so each followed hop lands here again until the
            // client stops counting.
            out.send(302, "Found", {{"Location", request.target}}, {});
        } else if (id == "redirect-to-refused-port") {
            out.send(302, "Found", {{"Location", "http://127.0.0.1:" + QByteArray::number(m_refusedPort) + "/x"}}, {});
        } else if (id == "malformed-chunked") {
            // zz is no hexadecimal number, so the framing breaks at the first chunk size although
            // a closing chunk follows.
            out.sendRaw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{\"invoice\":\"1\"}\r\n0\r\n\r\n");
        } else if (id == "invalid-utf8") {
            // 0xff does not occur in UTF-8, and 0xd0 opens a two-byte sequence that the closing
            // quote cuts short. The literal is split because the b would otherwise be read as a
            // further hexadecimal digit.
            out.send(200, "OK", kJson, "{\"invoice\":\"a\xff" "b\",\"status\":\"\xd0\"}");
        } else if (id == "unknown-charset") {
            out.send(200, "OK", {{"Content-Type", "application/json; charset=x-martian"}}, R"({"invoice":"1"})");
        } else if (id == "deep-nesting") {
            out.send(200, "OK", kJson, m_deepReply);
        } else if (id == "large-reply") {
            out.send(200, "OK", kJson, m_largeReply);
        } else {
            out.send(404, "Not Found", kJson, R"({"error":"Отправление не найдено"})");
        }
    }

    void answerAsProxy(const HttpRequest &request, HttpResponder &out)
    {
        if (idOf(request) == "proxy-closes") {
            out.reset();
            return;
        }
        // The right password is never configured: every attempt is refused.
        out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"ornika\""}}, {});
    }

    // Writes piece every intervalMs for as long as the client listens.
    void stream(const HttpResponder &out, int intervalMs, const QByteArray &piece)
    {
        // The service owns the timer, which therefore ends with it at the latest. Otherwise it
        // ends itself at the first tick that finds the connection gone; the deletion is deferred
        // because that tick runs inside the timer's own signal.
        auto *timer = new QTimer(this);
        timer->setInterval(intervalMs);
        connect(timer, &QTimer::timeout, timer, [timer, out, piece] {
            QTcpSocket *socket = out.socket();
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                timer->deleteLater();
                return;
            }
            // Only as fast as the client reads, so that the server never
            // crowds out the client sharing its thread.
            if (socket->bytesToWrite() == 0)
                out.sendRaw(piece);
        });
        timer->start();
    }

    void acceptTls()
    {
        // One signal may stand for several queued connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_tls.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, this] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // Leads from https to the plain origin and its good case: a client that followed
                // would get a normal reply, so the outcome shows whether it refused the step down.
                const QByteArray location = m_origin.origin().toLatin1() + "/tracking.php?id=good";
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    LoopbackHttpServer m_origin;
    LoopbackHttpServer m_proxy;
    QSslServer m_tls;
    QByteArray m_certificatePem;
    quint16 m_refusedPort = 0;
    QByteArray m_largeReply;
    QByteArray m_deepReply;
};
