#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

inline constexpr QStringView kQueryPath = u"/tracking.php?id=";

// The address of the query for one identifier, percent-encoded the way the
// service's original HTTP layer sent it: blanks and control characters around
// the whole address dropped; blanks, controls, non-ASCII and characters that
// may not stand in a URI encoded from UTF-8; a valid %XX kept, any other % as
// %25. '&', '=', '#' and '+' typed in the identifier are encoded too, so an
// identifier can never add a parameter or cut the query short.
QString composeQueryAddress(QStringView serviceAddress, QStringView identifier);

// The composed address parsed strictly. Throws TrackingError when the
// service address itself is not a valid URL.
QUrl queryUrl(QStringView serviceAddress, QStringView identifier);
