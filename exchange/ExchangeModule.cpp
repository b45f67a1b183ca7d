#include "ExchangeModule.h"

#include "ExchangeEngine.h"
#include "UserMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

using namespace Qt::StringLiterals;

namespace {

struct Loaded
{
    ExchangeEngine *engine = nullptr;
    QString error;
};

Loaded load()
{
    // Beside the program, where it is installed and built.
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ORNIKA_EXCHANGE_FILE));
    QLibrary library(path);
    QString error;
    if (!QFileInfo::exists(path)) {
        error = exchangeModuleMissingReason(QDir::toNativeSeparators(path));
    } else if (!library.load()) {
        error = library.errorString();
    } else if (auto entry = reinterpret_cast<ExchangeEntryPoint>(library.resolve(kExchangeEntryPoint)); !entry) {
        error = library.errorString();
    } else if (ExchangeEngine *engine = entry(kExchangeInterface)) {
        // Never unloaded: sessions and their callbacks live in it.
        return {engine, {}};
    } else {
        error = exchangeModuleOtherVersionReason(QDir::toNativeSeparators(path));
    }
    return {nullptr, exchangeModuleMessage(error)};
}

} // namespace

ExchangeEngine *exchangeEngine(QString *error)
{
    // Concurrent first calls wait for the one load.
    static const Loaded loaded = load();
    if (!loaded.engine && error)
        *error = loaded.error;
    return loaded.engine;
}
