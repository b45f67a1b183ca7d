#pragma once

#include "HttpResponse.h"
#include "ProxyConfig.h"
#include "ProxyRouter.h"
#include "ProxySettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class ExchangeEngine;
class IniFile;
class TrackingRequest;

// The program's one HTTP client, on libcurl (through ornika-exchange):
// in-memory cookies shared by every request, the service's User-Agent, and
// either the proxy from config.ini or the system's proxy configuration. Runs on the thread that
// owns it, driven by Qt's event loop.
//
// Lifetimes: requests are made on a client and may outlive it. When the
// client goes, every request still running on it ends with requestError
// (delivered later, as always), and a request left behind fails whatever it
// is asked to get. Slots connected to a request's signals may do anything
// with the client and its requests: delete the request that signalled (even
// with plain delete), cancel or delete another one, start the same request
// again, or delete the client.
class TrackingHttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingHttpClient)

public:
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kMaxBodySize = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{30'000};
    static constexpr std::chrono::milliseconds kDefaultCheckDeadline{120'000};
    static constexpr QByteArrayView kUserAgent = "OrnikaTracking WebClient (Brimvex Soft)/1.0";

    explicit TrackingHttpClient(QObject *parent = nullptr);
    ~TrackingHttpClient() override;

    // libcurl and the libraries it brings live in a module of their own
    // (ornika-exchange, beside the programs), loaded by the first request.
    // Loading it earlier, once the window has shown, spares that request
    // the wait. The user's message when it cannot be loaded.
    static std::optional<QString> loadExchange();
    // The engine the first request opens the client's session on, in place
    // of the module's (a test's fault injector wraps the module's). Before
    // the first request; the engine outlives the client.
    void setExchangeEngine(ExchangeEngine &engine);

    // A non-empty host routes every later request through that proxy;
    // an empty one hands the choice back to the system configuration.
    void setProxySettings(const TProxySettings &settings);
    // Reads the settings file at path and uses its proxy when Enable is on;
    // returns what the file said. Both programs start this way. A User or
    // Pass the file's rules cut is a configuration error.
    ProxyFileSettings applyConfigFile(const QString &path);
    // The same from a file already read, for a caller that reads more of it.
    ProxyFileSettings applyConfig(const IniFile &ini);

    // A request that sees no progress for this long fails; waiting for the
    // system to name a proxy counts too.
    void setTransferTimeout(std::chrono::milliseconds timeout)
    {
        m_transferTimeout = timeout;
        m_router->setLookupLimit(timeout);
    }
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }

    // A request still running after this long fails, however steadily a
    // server trickles bytes.
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_checkDeadline = deadline; }
    std::chrono::milliseconds checkDeadline() const { return m_checkDeadline; }

    // Where requests go, and how long the system's answer is kept.
    ProxyRouter &router() { return *m_router; }

    // Certificates trusted in place of the system's, in PEM: the whole trust
    // of later checks (libcurl's CAINFO blob, which every TLS backend takes
    // instead of its store). Empty restores the system's trust.
    void setTrustedCertificates(const QByteArray &pem);

    // Why requests cannot be sent with the current settings, if they cannot.
    std::optional<QString> configurationError() const;

private:
    friend class TrackingRequest;
    struct Private;

    std::unique_ptr<Private> d;
    ProxyRouter *m_router = nullptr;
    QStringList m_cutConfigKeys; // ProxyFileSettings::cutKeys of the file applied
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    std::chrono::milliseconds m_checkDeadline = kDefaultCheckDeadline;
};

// Carries one GET at a time through a client; several requests on one
// client run side by side. Ends every request with exactly one of the three
// signals, always after get() has returned; cancel() emits requestCancelled
// before it returns.
class TrackingRequest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingRequest)

public:
    explicit TrackingRequest(TrackingHttpClient &client, QObject *parent = nullptr);
    ~TrackingRequest() override;

    void get(const QUrl &url);
    void cancel();
    bool isRunning() const;

signals:
    void requestCompleted(const HttpResponse &response);
    void requestError(const QString &message);
    void requestCancelled();

private:
    friend class TrackingHttpClient;
    struct Private;

    std::unique_ptr<Private> d;
};
