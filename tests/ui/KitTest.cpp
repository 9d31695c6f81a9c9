/*
 * Tests the kit on an offscreen stage: the layers it adds, the settings it keeps, and the layout
 * database it loads from a file. The database tests share a fixture that writes a file, installs
 * the kit with its path and waits for the loader to go idle; only then are the layouts and the log
 * complete. The log is read from the kit's own log layer, so install() has to come before log().
 */
#include "ui/Kit.h"

#include "UiTestSupport.h"
#include "support/OffscreenStage.h"
#include "ui/Label.h"
#include "ui/LogLayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Kit, PreparesTheStageAndPutsItsLayersAboveTheApplication)
{
    testsupport::OffscreenStage host;
    display::Stage& stage = host.stage();
    auto* application = stage.addNew<display::Container>(QStringLiteral("main"));
    ui::Kit kit(stage);
    kit.prepareStage(30);
    EXPECT_EQ(stage.frameRate(), 30);

    // A frame rate given later (by a start-up parameter) no longer reaches the stage.
    ui::Settings settings;
    settings.frameRate = 99;
    settings.tipDelayMs = 400;
    kit.install(settings);
    // A second install changes nothing: the tip delay stays 400 and, as the count below shows, no
    // second set of layers is added.
    kit.install({});
    EXPECT_EQ(stage.frameRate(), 30);
    EXPECT_EQ(kit.settings().frameRate, 30);
    EXPECT_EQ(kit.settings().tipDelayMs, 400);

    // The application's container and the kit's three layers. A higher index is drawn later, so
    // the layers lie over the application and the log layer over the rest.
    ASSERT_EQ(stage.numChildren(), 4);
    EXPECT_EQ(stage.childAt(0), application);
    EXPECT_EQ(stage.childAt(1), kit.dialogLayer());
    EXPECT_EQ(stage.childAt(2), kit.tipLayer());
    EXPECT_EQ(stage.childAt(3), kit.logLayer());
    EXPECT_EQ(kit.dialogLayer()->name(), "dialogLayer");

    // The kit's warnings reach its log layer, which the user does not see.
    EXPECT_TRUE(kit.assets().skin(QStringLiteral("png.comp.none")).isNull());
    ASSERT_EQ(kit.logLayer()->lineCount(), 1);
    EXPECT_TRUE(kit.logLayer()->line(0).contains("png.comp.none"));
    EXPECT_FALSE(kit.logLayer()->isVisible());
    // Each name is different, so each lookup brings a warning of its own. That is twice what the
    // layer holds; it keeps the newest, and its last line names index 2 * Lines - 1.
    for (int i = 0; i < 2 * ui::LogLayer::Lines; ++i)
        kit.assets().skin(QStringLiteral("png.comp.n%1").arg(i));
    EXPECT_EQ(kit.logLayer()->lineCount(), ui::LogLayer::Lines);
    EXPECT_TRUE(
        kit.logLayer()->line(ui::LogLayer::Lines - 1).contains(QString::number(2 * ui::LogLayer::Lines - 1)));
}

class LayoutDatabase : public testing::Test {
protected:
    // Returns the path of the written file. The check on open() is an EXPECT because ASSERT can
    // only be used in a function that returns void.
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("layouts.db"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The kit's log: its log layer, once installed.
    QStringList log() const
    {
        QStringList lines;
        for (int i = 0; i < m_kit.logLayer()->lineCount(); ++i)
            lines << m_kit.logLayer()->line(i);
        return lines;
    }
    // Loading goes on after install() returns, so this runs the event loop until the loader is
    // idle, for five seconds at most. A failed ASSERT leaves only this function, not the test that
    // called it.
    void install(const QString& uiPath)
    {
        ui::Settings settings;
        settings.uiPath = uiPath;
        m_kit.install(settings);
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_kit.loader().isIdle(); }, 5000));
    }

    QTemporaryDir m_dir;
    // The host has to be declared before the kit, which is built on its stage and is destroyed
    // first.
    testsupport::OffscreenStage m_host;
    ui::Kit m_kit {m_host.stage()};
};

TEST_F(LayoutDatabase, IsLoadedWhenUiPathIsSet)
{
    // qCompress puts the uncompressed length, four bytes with the highest first, in front of the
    // zlib data. The damaged cases further down tamper with that prefix.
    install(write(qCompress(R"(<layouts>
        <view name="first"><label name="title" text="标题"/></view>
        <view name="second" width="10" height="20"/>
      </layouts>)")));
    EXPECT_EQ(m_kit.layouts().size(), 2);
    const auto first = m_kit.buildNamed(QStringLiteral("first"));
    ASSERT_TRUE(first->named<ui::Label>(u"title"));
    EXPECT_EQ(first->named<ui::Label>(u"title")->text(), QStringLiteral("标题"));
    EXPECT_EQ(m_kit.buildNamed(QStringLiteral("second"))->size(), QSizeF(10, 20));
    EXPECT_TRUE(log().isEmpty()) << log().join(u'\n').toStdString();

    // An unknown name gives an empty view rather than null, and one line in the log.
    EXPECT_EQ(m_kit.buildNamed(QStringLiteral("third"))->numChildren(), 0);
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].contains("no layout third"));
}

// One database that cannot be used. A null bytes function means that no file is written at all;
// logged is a fragment that has to appear somewhere in the log.
struct BadDatabase {
    const char* name;
    QByteArray (*bytes)();
    const char* logged;
};

// GoogleTest finds this by its argument's type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const BadDatabase& c, std::ostream* os)
{
    *os << c.name;
}

class BadDatabases : public LayoutDatabase, public testing::WithParamInterface<BadDatabase> { };

TEST_P(BadDatabases, AreGivenUpWithAClearLine)
{
    const BadDatabase& c = GetParam();
    install(c.bytes ? write(c.bytes()) : m_dir.filePath(QStringLiteral("absent.db")));
    EXPECT_EQ(m_kit.layouts().size(), 0);
    const QString lines = log().join(u'\n');
    ASSERT_FALSE(log().isEmpty());
    // The last line reports that the database was given up, while the reason may stand in an
    // earlier one, so the fragment is looked for in all lines.
    EXPECT_TRUE(log().last().contains("given up")) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QLatin1String(c.logged))) << lines.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDatabases,
    testing::Values(BadDatabase {"absent", nullptr, "cannot read"},
        BadDatabase {
            "notCompressed", [] { return QByteArray("<layouts/>"); }, "no compressed layout database"},
        BadDatabase {"hugeClaim",
            [] {
                // The prefix claims 0x7fffffff bytes, just under 2 GiB, with four bytes of data
                // behind it. The literal is split because "\xff" followed by "abcd" would be read
                // as one long hex escape.
                return QByteArray("\x7f\xff\xff\xff"
                                  "abcd",
                    8);
            },
            "at most"},
        BadDatabase {"lengthUnderstated",
            [] {
                // Inflates far beyond the length it claims, and beyond the bound.
                QByteArray xml =
                    "<layouts><view name='a'/>" + QByteArray(17 * 1024 * 1024, ' ') + "</layouts>";
                QByteArray bytes = qCompress(xml);
                // The prefix now reads 0, 0, 0, 100: it claims 100 bytes for data that inflates to
                // more than 17 MiB. A check of the claim alone would let this through.
                bytes[0] = bytes[1] = bytes[2] = 0;
                bytes[3] = char(100);
                return bytes;
            },
            "cannot be inflated"},
        BadDatabase {"notXml", [] { return qCompress("<layouts>"); }, "line"},
        BadDatabase {"wrongRoot", [] { return qCompress("<view/>"); }, "where <layouts> was expected"}));

} // namespace
