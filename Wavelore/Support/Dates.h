#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace Wavelore {

// The date a thing gets when its source gives none or an unreadable one: 1 January of year 1,
// UTC. It sorts before every real date.
inline QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace Wavelore
