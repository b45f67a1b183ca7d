#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// Identifier -> the reply body, serialised once at load time.
using ShipmentCatalog = QHash<QString, QByteArray>;

// Reads an object keyed by identifier whose values are reply objects.
[[nodiscard]] std::optional<ShipmentCatalog> loadShipmentCatalog(const QString &path,
                                                                 QString *error);

// Answers GET /tracking.php?id=... from the catalog, for direct requests and
// for absolute-form (proxy) ones alike, whatever host those name.
class SampleService final : public QObject
{
    Q_OBJECT

public:
    explicit SampleService(ShipmentCatalog catalog, QObject *parent = nullptr);

    bool listen(quint16 port);
    // Every answer waits this long first: a round trip, for benchmarks.
    void setReplyDelay(int milliseconds) { m_replyDelayMs = milliseconds; }
    [[nodiscard]] QString origin() const;

private:
    void answer(const HttpRequest &request, HttpResponder &responder) const;

    LoopbackHttpServer m_server;
    ShipmentCatalog m_catalog;
    int m_replyDelayMs = 0;
};
