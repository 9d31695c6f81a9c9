#pragma once

#include <QString>

// Clock texts of the player's time and duration: "m:ss" below an hour, "h:mm:ss" from
// there on. Seconds are rounded half up first; negative times read "0:00"; hours do not
// roll over into days.
class TimeUtil {
public:
    static QString format(double seconds);
};
