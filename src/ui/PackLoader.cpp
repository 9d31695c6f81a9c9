/*
 * Works through a queue of items one at a time, from the event loop. A queued item becomes
 * m_current in startNext, its bytes come from readFile or from fetch with its reply signals, and
 * either succeed or fail ends the attempt. While m_current is set no other item starts, so both
 * clear it before the next is scheduled. Items of one call share a Batch, whose counter endItem
 * lowers until the completion is due.
 */
#include "ui/PackLoader.h"

#include "display/Event.h"
#include "ui/AssetLibrary.h"
#include "ui/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace ui {

namespace {

bool isWebAddress(const QString& path)
{
    return path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

PackLoader::PackLoader(display::Stage& stage, AssetLibrary& library)
    : m_library(library)
    , m_check(stage, CheckIntervalMs)
{
    m_check.addEventListener(display::Event::TimerTick, this, &PackLoader::onCheck);
}

PackLoader::~PackLoader()
{
    m_check.removeListenersOf(this);
    dropReply();
}

void PackLoader::load(const QStringList& paths, Completion onComplete, Progress onProgress)
{
    auto batch =
        std::make_shared<Batch>(Batch {int(paths.size()), std::move(onComplete), std::move(onProgress)});
    // No item would reach endItem for this batch, so its completion is posted directly. The call
    // is bound to this object and is dropped if the loader is destroyed first.
    if (paths.isEmpty()) {
        // Nothing to wait for; still report completion from the event loop.
        QMetaObject::invokeMethod(
            this,
            [batch] {
                if (batch->onComplete)
                    batch->onComplete();
            },
            Qt::QueuedConnection);
        return;
    }
    for (const QString& path : paths) {
        enqueue({path,
            [this](const QString&, QByteArray bytes) { return m_library.addPack(std::move(bytes)); }, batch});
    }
}

void PackLoader::loadData(const QString& path, Consumer consume, Completion onComplete)
{
    enqueue({path, std::move(consume), std::make_shared<Batch>(Batch {1, std::move(onComplete), {}})});
}

QUrl PackLoader::resolve(const QString& path) const
{
    const QString full = isWebAddress(path) ? path : m_resPath + path;
    // The prefix may itself be a web address, so the joined path is tested again. Prefix and path
    // are joined as they stand: "res" and "a.dat" give "resa.dat", so a folder prefix needs its
    // own slash.
    if (isWebAddress(full))
        return QUrl(full);
    if (QFileInfo(full).isRelative())
        return QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).filePath(full));
    return QUrl::fromLocalFile(full);
}

void PackLoader::enqueue(Item item)
{
    m_queue.push_back(std::move(item));
    scheduleNext();
}

void PackLoader::scheduleNext()
{
    // Loading three paths comes here three times but posts one call; the later ones find
    // m_scheduled set.
    if (m_scheduled || m_current || m_queue.empty())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &PackLoader::startNext, Qt::QueuedConnection);
}

void PackLoader::startNext()
{
    // Cleared first, because an item that fails at once calls scheduleNext, which would otherwise
    // return and leave the queue standing.
    m_scheduled = false;
    if (m_current || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    const QUrl url = resolve(m_current->path);
    if (url.isLocalFile())
        readFile(url.toLocalFile());
    else if (url.isValid())
        fetch(url);
    else
        fail(QStringLiteral("not a valid address"));
}

void PackLoader::readFile(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(file, in.errorString()));
    if (in.size() > MaximumBytes)
        return fail(QStringLiteral("%1 is larger than %2 bytes").arg(file).arg(MaximumBytes));
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(file, in.errorString()));
    if (m_current->batch->onProgress)
        m_current->batch->onProgress(bytes.size(), bytes.size());
    succeed(std::move(bytes));
}

void PackLoader::fetch(const QUrl& url)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    m_received.clear();
    m_receivedAtLastCheck = 0;
    m_reply = m_network->get(QNetworkRequest(url));
    connect(m_reply, &QNetworkReply::readyRead, this, &PackLoader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PackLoader::onFetchFinished);
    m_check.reset();
    m_check.start();
}

void PackLoader::onReadyRead()
{
    m_received += m_reply->readAll();
    if (m_received.size() > MaximumBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(MaximumBytes));
    // Reported from here rather than from Qt's download progress, which it holds back when
    // signals come close together.
    if (m_current->batch->onProgress) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_current->batch->onProgress(m_received.size(), length.isValid() ? length.toLongLong() : -1);
    }
}

void PackLoader::onFetchFinished()
{
    if (m_reply->error() != QNetworkReply::NoError)
        return fail(m_reply->errorString());
    // Takes in any bytes still unread. That call may fail the item for its size, which clears
    // m_reply and m_current, so succeed must not run then.
    onReadyRead();
    if (m_reply)
        succeed(std::exchange(m_received, {}));
}

void PackLoader::onCheck(display::Event&)
{
    if (!m_reply)
        return;
    // With 3000 bytes at the last check and 3500 now, 500 arrived and the item fails; at 4024 it
    // goes on.
    const qint64 arrived = m_received.size() - m_receivedAtLastCheck;
    if (arrived < MinimumBytesPerCheck) {
        fail(QStringLiteral("only %1 bytes arrived in %2 ms").arg(arrived).arg(CheckIntervalMs));
        return;
    }
    m_receivedAtLastCheck = m_received.size();
}

void PackLoader::succeed(QByteArray bytes)
{
    dropReply();
    // m_current must still be set here: a refusal goes through fail, which takes the item from it.
    const QString refused = m_current->consume(m_current->path, std::move(bytes));
    if (!refused.isEmpty())
        return fail(refused);
    // Moved to a local so m_current is empty when endItem schedules the next item, and so the
    // batch outlives a completion that destroys the loader.
    Item item = std::move(*m_current);
    m_current.reset();
    endItem(item.batch);
}

void PackLoader::fail(const QString& reason)
{
    dropReply();
    Item item = std::move(*m_current);
    m_current.reset();
    // The first failure makes the count 1 and requeues the item without touching its batch; the
    // second makes it 2 and ends it.
    if (++item.failures < Tries) {
        warn(QStringLiteral("loading %1 failed (%2); it is tried again after the others")
                 .arg(item.path, reason));
        m_queue.push_back(std::move(item));
        scheduleNext();
        return;
    }
    warn(QStringLiteral("loading %1 failed again (%2); given up").arg(item.path, reason));
    endItem(item.batch);
}

void PackLoader::endItem(const std::shared_ptr<Batch>& batch)
{
    scheduleNext();
    // The completion may destroy this loader, so it runs last.
    if (--batch->remaining == 0 && batch->onComplete)
        batch->onComplete();
}

void PackLoader::dropReply()
{
    m_check.stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // abort emits finished, which would re-enter onFetchFinished, so the signals are cut first.
    // deleteLater is needed because this can run inside one of the reply's own signals.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

} // namespace ui
