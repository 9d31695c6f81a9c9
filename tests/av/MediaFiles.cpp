#include "MediaFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace av::test {

QString mediaFile(const Recipe& recipe)
{
    // ZV_AV_TEST_MEDIA names a folder that keeps the files between runs. It also lets a ThreadSanitizer
    // run make them beforehand: ffmpeg started from inside a test (QProcess forks the threaded test
    // process) leaves the sanitizer blind to the main thread's locking.
    static QTemporaryDir temporary;
    static const QString dir = qEnvironmentVariableIsSet("ZV_AV_TEST_MEDIA")
        ? qEnvironmentVariable("ZV_AV_TEST_MEDIA")
        : temporary.path();
    static std::map<QString, QString> made;
    const QString path = dir + "/" + QString::fromLatin1(recipe.name) + ".flv";
    if (auto it = made.find(path); it != made.end())
        return it->second;
    if (QFileInfo(path).size() > 0)
        return made[path] = path;
    QStringList arguments {"-v", "error", "-y", "-f", "lavfi", "-i",
        QString("testsrc2=size=%1x%2:rate=%3").arg(recipe.width).arg(recipe.height).arg(recipe.fps), "-f",
        "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", QString::number(recipe.seconds)};
    arguments << recipe.ffmpegArguments << "-f"
              << "flv" << path;
    const bool ok = run("ffmpeg", arguments).has_value() && QFileInfo(path).size() > 0;
    return made[path] = ok ? path : QString();
}

std::optional<QByteArray> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return std::nullopt;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace av::test
