#pragma once

#include <QString>

class ExchangeEngine;

// The engine of the module ornika-exchange, loaded on the first call; on
// failure nullptr, and error says why in the user's words.
ExchangeEngine *exchangeEngine(QString *error);
