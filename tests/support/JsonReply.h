#pragma once

#include "LoopbackHttpServer.h"

// The Content-Type the service sends with its replies, for the tests' servers.
inline const HttpHeaders kJson{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}};
