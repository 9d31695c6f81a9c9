/*
 * Feeds command lines to fromArguments and applies the result to a plain record, then reads back
 * which fields changed. Each field's value before apply is its default, so a missing or unusable
 * parameter shows as an unchanged field. LogCapture must be alive before the values are applied,
 * as it collects only warnings raised during its life.
 */
#include "ui/StartupParameters.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the application's configuration record.
struct Record {
    int GAME_FPS = 50;
    QString resPath;
    double ratio = 1.5;
    bool tipFollowMove = true;

    void apply(const ui::StartupParameters& parameters)
    {
        parameters.apply(QStringLiteral("GAME_FPS"), GAME_FPS);
        parameters.apply(QStringLiteral("resPath"), resPath);
        parameters.apply(QStringLiteral("ratio"), ratio);
        parameters.apply(QStringLiteral("tipFollowMove"), tipFollowMove);
    }
};

TEST(StartupParameters, ReplaceValuesOfTheSameNameConvertedToTheirType)
{
    uitest::LogCapture log;
    Record record;
    // Names match exactly: "--gamefps=99" comes last yet GAME_FPS stays 30, and "-resPath" with
    // one dash is passed over. Neither these nor the nameless "--=x" logs a warning.
    record.apply(ui::StartupParameters::fromArguments(
        {"zendraview", "zendraview://mediaServer=h:1987", "--GAME_FPS=30", "--resPath=http://cdn.example/r/",
            "--ratio=0.25", "--tipFollowMove=FALSE", "--flag", "--=x", "-resPath=wrong", "--gamefps=99"}));
    EXPECT_EQ(record.GAME_FPS, 30);
    EXPECT_EQ(record.resPath, "http://cdn.example/r/");
    EXPECT_EQ(record.ratio, 0.25);
    EXPECT_FALSE(record.tipFollowMove);
    EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
}

TEST(StartupParameters, KeepTheValueWhenTheTextDoesNotConvert)
{
    uitest::LogCapture log;
    Record record;
    record.apply(ui::StartupParameters::fromArguments(
        {"--GAME_FPS=fast", "--ratio=", "--tipFollowMove=yes", "--resPath=", "--resPath=a=b"}));
    EXPECT_EQ(record.GAME_FPS, 50);
    EXPECT_EQ(record.ratio, 1.5);
    EXPECT_TRUE(record.tipFollowMove);
    // The later of two parameters wins; a value may hold "=".
    EXPECT_EQ(record.resPath, "a=b");
    // One warning each for "fast", the empty ratio and "yes"; an empty resPath is valid text and
    // adds none.
    ASSERT_EQ(log.lines().size(), 3) << log.joined().toStdString();
    EXPECT_TRUE(log.lines()[0].contains("GAME_FPS=fast")) << log.joined().toStdString();
}

TEST(StartupParameters, AnEmptyTextReplacesAText)
{
    Record record;
    record.resPath = QStringLiteral("old/");
    record.apply(ui::StartupParameters::fromArguments({"--resPath="}));
    EXPECT_EQ(record.resPath, QString());
}

} // namespace
