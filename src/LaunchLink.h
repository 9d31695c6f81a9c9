#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The launch link that opens the app for a room: "zendraview://key=value&key=value".
//
// Parsing follows the rules the launcher relies on: percent-escapes are decoded the way
// URI decoding does it (escapes of reserved characters stay as they are), the text is
// split at "://" (or, failing that, the raw text at ":"), and the pairs of the second
// piece are read with the key before the last "=". Only known keys are kept, under
// their record names ("password" is kept as "pwd"); a later pair overwrites an earlier.
struct LaunchLink {
    // The scheme part: the first piece of the split, whatever it is.
    QString scheme;
    // True when there is a second piece to read pairs from.
    bool hasPairs = false;
    // The known keys found, by record name.
    QHash<QString, QString> record;

    std::optional<QString> value(const QString& recordKey) const;

    // Empty when the text's percent-escapes cannot be decoded: the link is then ignored.
    static std::optional<LaunchLink> parse(const QString& text);
};

namespace launchlink {

// URI decoding: "%XX" runs are read as UTF-8; an escape of one of ; / ? : @ & = + $ , #
// stays undecoded. A "%" without two hex digits, or bytes that are not valid UTF-8,
// make it fail.
std::optional<QString> decodeUri(const QString& text);

} // namespace launchlink
