// Launch links: the text after the first byte, as UTF-8, is parsed as a link; it must keep only
// known keys, with values cut at "&". Then the same text, percent-encoded (the first byte picks
// which characters and the case of the hex digits), must decode back to itself, except that
// escapes of reserved characters stay as they were written.
#include "LaunchLink.h"

#include <QSet>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isReserved(char32_t c)
{
    return c < 0x80 && QByteArrayView(";/?:@&=+$,#").contains(char(c));
}

QString escaped(const QByteArray& utf8, bool upper)
{
    QString out;
    for (const char byte : utf8)
        out += u'%' + QString::number(uint8_t(byte), 16).rightJustified(2, u'0');
    return upper ? out.toUpper() : out;
}

void checkRecord(const LaunchLink& link)
{
    static const QSet<QString> names {QStringLiteral("userName"), QStringLiteral("realName"),
        QStringLiteral("role"), QStringLiteral("pwd"), QStringLiteral("roomID"), QStringLiteral("scriptType"),
        QStringLiteral("mediaServer")};
    check(link.hasPairs || link.record.isEmpty());
    for (auto it = link.record.cbegin(); it != link.record.cend(); ++it) {
        check(names.contains(it.key()));
        check(!it.value().contains(u'&'));
        check(link.value(it.key()) == it.value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const std::optional<LaunchLink> link = LaunchLink::parse(text);
    if (link)
        checkRecord(*link);
    if (!text.contains(u'%'))
        check(launchlink::decodeUri(text) == text && link);

    QString encoded;
    QString expected;
    int index = 0;
    for (const char32_t c : text.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        const bool escape = c == U'%' || ((choice >> (index++ % 7)) & 1);
        if (!escape) {
            encoded += character;
            expected += character;
            continue;
        }
        const QString escapes = escaped(character.toUtf8(), choice & 0x80);
        encoded += escapes;
        expected += isReserved(c) ? escapes : character;
    }
    const std::optional<QString> decoded = launchlink::decodeUri(encoded);
    check(decoded && *decoded == expected);
    const std::optional<LaunchLink> again = LaunchLink::parse(encoded);
    check(again.has_value());
    checkRecord(*again);
    return 0;
}
