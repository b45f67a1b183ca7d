#pragma once

#include "TrackingReply.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

// How a check is shown to people, wherever it is shown: the label of each of
// the five members, in the order of kReplyMembers. The window's grid and the
// command line's tables and rows use the same words.
inline constexpr std::array<QStringView, kReplyMembers.size()> kShipmentLabels = {
    u"Номер", u"Дата отправки", u"Отправитель", u"Получатель", u"Статус",
};

// The given rows as "label<TAB>value" lines, in table order, each row once;
// rows outside the five are skipped.
QString shipmentRowsAsText(const ShipmentValues &values, const QList<int> &rows);
