#pragma once

#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "Main.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window suites' fixture: a loopback service that answers every check
// with one shipment, and the window shown against it with no config.ini (so
// no proxy). A suite inherits it beside QObject, checks m_dir in
// initTestCase(), and calls startWindow() in init() and stopWindow() in
// cleanup().
class WindowFixture
{
protected:
    [[nodiscard]] bool startWindow(const QByteArray &shipment)
    {
        m_server = std::make_unique<LoopbackHttpServer>();
        if (!m_server->listen())
            return false;
        m_server->setHandler([shipment](const HttpRequest &, HttpResponder &out) {
            out.send(200, "OK", kJson, shipment);
        });
        // A config path with no file behind it.
        m_window = std::make_unique<TfrmMain>(m_server->origin(),
                                              m_dir.filePath(QStringLiteral("none/config.ini")));
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    // The window first, so that no check of it outlives the service.
    void stopWindow()
    {
        m_window.reset();
        m_server.reset();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<TfrmMain> m_window;
};
