// Where the client looks for its asset packs: beside the program in the build tree, in the data
// folder of an installed prefix otherwise.
#include "Runtime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    bool besideProgram;
    bool installed;
    const char* foundIn; // folder under the root that holds the packs found; null: none
};

TEST(PackPrefix, FindsThePacksBesideTheProgramFirstThenInTheInstalledDataFolder)
{
    const Case cases[] = {
        {"build tree", true, false, "bin"},
        {"installed prefix", false, true, "share/zendraview"},
        {"both: the program's own packs win", true, true, "bin"},
        {"neither", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QDir dir(root.path());
        // The program's folder exists in every case, so "neither" and "installed prefix" test a
        // folder without packs, not a missing folder.
        ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")));
        for (const auto& [present, folder] :
            {std::pair {c.besideProgram, "bin"}, {c.installed, "share/zendraview"}}) {
            if (!present)
                continue;
            const QString packs = dir.filePath(QStringLiteral("%1/assets").arg(QLatin1String(folder)));
            ASSERT_TRUE(dir.mkpath(packs));
            QFile pack(packs + QStringLiteral("/comp"));
            ASSERT_TRUE(pack.open(QIODevice::WriteOnly));
            // Each pack holds the name of its own folder, so reading it back tells which packs
            // were found. With both present, only "bin" proves the order.
            pack.write(folder);
        }

        const QString program = dir.filePath(QStringLiteral("bin"));
        const QString prefix = Runtime::packPrefix(program);
        if (!c.foundIn) {
            EXPECT_TRUE(prefix.isEmpty()) << prefix.toStdString();
            continue;
        }
        // The prefix is joined as plain text, so one that is not empty must end in a separator:
        // "../share/zendraview/" gives "../share/zendraview/assets/comp". It is resolved against
        // the program's folder, not the current directory.
        QFile found(QDir(program).filePath(prefix + QStringLiteral("assets/comp")));
        ASSERT_TRUE(found.open(QIODevice::ReadOnly)) << prefix.toStdString();
        EXPECT_EQ(found.readAll(), QByteArray(c.foundIn));
        // QDir::filePath() returns an absolute path unchanged, so the file above would open with
        // an absolute prefix too; only this check rules that out.
        EXPECT_TRUE(QDir::isRelativePath(prefix)) << "a moved prefix still finds its packs";
    }
}

} // namespace
