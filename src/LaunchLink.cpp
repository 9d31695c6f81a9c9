/*
 * Reads a launch link into a small record of known keys. parse() decodes the whole text first,
 * then splits it into scheme and pairs, and looks each key up in a table that gives its record
 * name. Decoding is strict: one bad escape rejects the link, while an unknown key or a piece
 * without "=" is just skipped.
 */
#include "LaunchLink.h"

#include <QStringList>

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, const char*>, 7> s_keys {{
    {"userName", "userName"},
    {"realName", "realName"},
    {"role", "role"},
    {"password", "pwd"},
    {"roomID", "roomID"},
    {"scriptType", "scriptType"},
    {"mediaServer", "mediaServer"},
}};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The byte of the escape at text[i] ("%XX"), or -1 when it is not one.
int escapedByte(const QString& text, qsizetype i)
{
    // Both digits must lie inside the text, so a "%" or "%4" at the end is no escape.
    if (i + 2 >= text.size() || text[i] != u'%')
        return -1;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

bool isReserved(int byte)
{
    return byte < 0x80 && QByteArrayView(";/?:@&=+$,#").contains(char(byte));
}

// Length of the UTF-8 sequence a lead byte starts, 0 when it cannot start one.
int sequenceLength(int lead)
{
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; continuation bytes
    // and values above 0xF4 cannot start a sequence either.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

namespace launchlink {

std::optional<QString> decodeUri(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        const int lead = escapedByte(text, i);
        if (lead < 0)
            return std::nullopt;
        if (lead < 0x80) {
            // Keeping the three characters stops an escaped separator from splitting the link
            // later: "%26" stays "%26", while "%41" becomes "A".
            if (isReserved(lead))
                out += QStringView(text).mid(i, 3);
            else
                out += QChar(lead);
            i += 3;
            continue;
        }
        const int length = sequenceLength(lead);
        if (length == 0)
            return std::nullopt;
        // The code point is assembled here rather than by QString::fromUtf8, which turns
        // overlong forms and surrogates into U+FFFD, a character that may also be sent on purpose.
        char32_t cp = char32_t(lead) & (0x7F >> length);
        // Each further byte adds six bits. For "%E4%B8%AD" the lead leaves 4, B8 makes it 0x138
        // and AD makes it 0x4E2D.
        for (int k = 1; k < length; ++k) {
            const int next = escapedByte(text, i + 3 * k);
            if (next < 0 || (next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | char32_t(next & 0x3F);
        }
        // Two-byte forms need no minimum here, as sequenceLength() has already refused the leads
        // that would make them overlong.
        const bool valid = !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF && (length != 3 || cp >= 0x800)
            && (length != 4 || cp >= 0x10000);
        if (!valid)
            return std::nullopt;
        out += QString::fromUcs4(&cp, 1);
        i += 3 * length;
    }
    return out;
}

} // namespace launchlink

// An empty value, as from "role=", is returned as an empty string; nullopt means the key was
// absent.
std::optional<QString> LaunchLink::value(const QString& recordKey) const
{
    const auto it = record.constFind(recordKey);
    if (it == record.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<LaunchLink> LaunchLink::parse(const QString& text)
{
    const std::optional<QString> decoded = launchlink::decodeUri(text);
    if (!decoded)
        return std::nullopt;

    QStringList pieces = decoded->split(QStringLiteral("://"));
    // This fallback splits the undecoded text, so escapes in its values stay as written.
    if (pieces.size() < 2)
        pieces = text.split(u':');

    LaunchLink link;
    link.scheme = pieces.first();
    link.hasPairs = pieces.size() >= 2;
    if (!link.hasPairs)
        return link;

    for (const QString& pair : pieces[1].split(u'&')) {
        // With the last "=" as the divider, "password=a=b" has the key "password=a", which is not
        // in the table and is dropped.
        const qsizetype eq = pair.lastIndexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = pair.left(eq);
        for (const auto& [linkKey, recordKey] : s_keys) {
            if (key == QLatin1String(linkKey))
                link.record.insert(QString::fromLatin1(recordKey), pair.mid(eq + 1));
        }
    }
    return link;
}
