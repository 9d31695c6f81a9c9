#include "utils/TimeUtil.h"

#include "utils/Rounding.h"

#include <cmath>

QString TimeUtil::format(double seconds)
{
    // NaN and values past what a clock text can mean read as 0 rather than overflowing.
    double rounded = utils::roundHalfUp(seconds);
    if (!(rounded > 0))
        rounded = 0;
    const auto total = static_cast<long long>(std::fmin(rounded, 9.0e15));

    const long long h = total / 3600;
    const long long m = (total % 3600) / 60;
    const long long s = total % 60;

    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h == 0)
        return QStringLiteral("%1:%2").arg(m).arg(ss);
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
}
