/*
 * Pins down how LaunchLink::parse splits a link into scheme and pairs, and which percent codes it
 * decodes or refuses. A table of links runs through one parameterised test that looks at the
 * mediaServer value, and a separate test covers the names under which the known keys are stored.
 */
#include "LaunchLink.h"

#include <gtest/gtest.h>

namespace {

// One link and what it must parse to; scheme, hasPairs and mediaServer are compared only if
// decodes is true.
struct Case {
    const char* link;
    bool decodes;
    const char* scheme;
    // True as soon as a colon follows the scheme, even with nothing behind it: "zendraview:" has
    // pairs, "zendraview" has none.
    bool hasPairs;
    const char* mediaServer; // nullptr: absent
};

// GoogleTest finds this function by its name and uses it to show the link when a case fails.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.link << '"';
}

class LaunchLinkCases : public testing::TestWithParam<Case> { };

TEST_P(LaunchLinkCases, ParsesAsTheLauncherExpects)
{
    const Case& c = GetParam();
    const auto link = LaunchLink::parse(QString::fromUtf8(c.link));
    // Must stop the test on a mismatch, because the lines below read the link's contents.
    ASSERT_EQ(link.has_value(), c.decodes);
    if (!link)
        return;
    EXPECT_EQ(link->scheme, QString::fromUtf8(c.scheme));
    EXPECT_EQ(link->hasPairs, c.hasPairs);
    const auto server = link->value(QStringLiteral("mediaServer"));
    if (c.mediaServer)
        EXPECT_EQ(server, QString::fromUtf8(c.mediaServer));
    else
        EXPECT_FALSE(server.has_value()) << server->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, LaunchLinkCases,
    testing::Values(
        Case {"zendraview://mediaServer=h:1987&userName=u&password=p", true, "zendraview", true, "h:1987"},
        Case {"zendraview://mediaServer=a=b", true, "zendraview", true, nullptr},
        Case {"zendraview://x=1&mediaServer=h://p", true, "zendraview", true, "h"},
        Case {"zendraview:mediaServer=h:1987", true, "zendraview", true, "h"},
        Case {"zendraview:mediaServer=h%20x", true, "zendraview", true, "h%20x"},
        Case {"zendraview://mediaServer=h%3A1987", true, "zendraview", true, "h%3A1987"},
        Case {"zendraview://mediaServer=a%20b", true, "zendraview", true, "a b"},
        Case {"zendraview://mediaServer=%E4%BC%9A", true, "zendraview", true, "会"},
        Case {"zendraview://mediaServer=%F0%9F%98%80", true, "zendraview", true, "\U0001F600"},
        Case {"zendraview://mediaServer=%EF%BF%BD", true, "zendraview", true, "\uFFFD"},
        Case {"zendraview://mediaServer=%E0%80%AF", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%F4%90%80%80", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%zz", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%4", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%C0%AF", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%E4%BC", false, "", false, nullptr},
        Case {"zendraview://mediaServer=%ED%A0%80", false, "", false, nullptr},
        Case {"zendraview://mediaServer=a&mediaServer=b", true, "zendraview", true, "b"},
        Case {"zendraview://MediaServer=h:1987", true, "zendraview", true, nullptr},
        Case {"otherscheme://mediaServer=h:1987", true, "otherscheme", true, "h:1987"},
        Case {"zendraview", true, "zendraview", false, nullptr},
        Case {"zendraview://", true, "zendraview", true, nullptr},
        Case {"zendraview:", true, "zendraview", true, nullptr}, Case {"", true, "", false, nullptr},
        Case {"zendraview://noequals&mediaServer=", true, "zendraview", true, ""}));

// The password is stored under pwd and cannot be found under its link name. Of the seven pairs six
// are kept, because the unknown key is dropped.
TEST(LaunchLink, KeepsKnownKeysUnderTheirRecordNames)
{
    const auto link = LaunchLink::parse(QStringLiteral(
        "zendraview://userName=ann&password=pw&realName=A&role=1&roomID=9&scriptType=s&other=x"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->value(QStringLiteral("userName")), QStringLiteral("ann"));
    EXPECT_EQ(link->value(QStringLiteral("pwd")), QStringLiteral("pw"));
    EXPECT_FALSE(link->value(QStringLiteral("password")));
    EXPECT_EQ(link->record.size(), 6);
    EXPECT_FALSE(link->value(QStringLiteral("other")));
}

} // namespace
