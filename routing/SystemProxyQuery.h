#pragma once

#include <QString>

// The address of the proxy script the desktop's configuration names
// (http_proxy=pac+…, GNOME's autoconfig-url in automatic mode, Windows'
// auto-config URL), the same for every address, or an empty string. Quick,
// but may start gsettings.
QString systemProxyScript();

// Whether the desktop's lookup has nothing to read here, so that its answer
// would be "direct": libproxy outside a desktop that names a proxy, Internet
// settings that name neither a proxy nor a script nor auto-detection on
// Windows. Asking would only start ornika-proxy-lookup (and, on Linux, map
// its proxy-script runner).
bool systemLookupHasNothingToRead();
