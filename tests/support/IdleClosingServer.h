#pragma once

#include "LoopbackHttpServer.h"

#include <QSet>

#include <memory>

// Serves one request per connection and keeps the connection open; the next
// request on it finds the connection closed without an answer, as with a
// server whose idle timer fires just as the request arrives. libcurl then
// has to retry on a fresh connection, every time.
inline void closeAtSecondRequest(LoopbackHttpServer &server, LoopbackHttpServer::Handler handler)
{
    auto served = std::make_shared<QSet<int>>();
    server.setHandler([served, handler = std::move(handler)](const HttpRequest &request, HttpResponder &out) {
        if (served->contains(request.connectionIndex)) {
            out.close();
            return;
        }
        served->insert(request.connectionIndex);
        handler(request, out);
    });
}
