#pragma once

#include "display/Timer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace display {
class Event;
class Stage;
} // namespace display

namespace ui {

class AssetLibrary;

// Loads asset packs (and other kit data) one after the other, from files or http(s).
//
// Rules: a path is prefixed by the resource prefix unless it is already an absolute web
// address; a relative file path is taken from the application's folder. An item fails when it
// cannot be read, when its bytes are refused (a pack that is no resource pack), or when fewer
// than MinimumBytesPerCheck of it arrive within a CheckIntervalMs interval of the stage's
// millisecond clock. A failed item is queued once more behind the others; after its second
// failure it is given up. Given up counts as done: a batch's completion runs once every item
// of it has ended, loaded or not. Failures are only logged to the kit's log.
//
// Each item starts from the event loop, never inside load(), so completion never runs
// re-entrantly inside the call that queued it.
class PackLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 5000;
    static constexpr qint64 MinimumBytesPerCheck = 1024;
    static constexpr int Tries = 2;
    // Larger items are refused: packs are a few megabytes at most.
    static constexpr qint64 MaximumBytes = 64 * 1024 * 1024;

    using Completion = std::function<void()>;
    // Bytes of the item in flight received so far, and its total (-1 while unknown).
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // Takes an item's bytes and returns why it refuses them (a failure), empty to accept them.
    using Consumer = std::function<QString(const QString& path, QByteArray bytes)>;

    PackLoader(display::Stage& stage, AssetLibrary& library);
    ~PackLoader() override;

    void setResPath(const QString& prefix) { m_resPath = prefix; }
    const QString& resPath() const { return m_resPath; }

    // Queues the packs in order; onComplete runs once when all of them have ended.
    void load(const QStringList& paths, Completion onComplete, Progress onProgress = {});
    // Queues one item whose bytes go to consume instead of the asset library.
    void loadData(const QString& path, Consumer consume, Completion onComplete = {});

    // Where a path is fetched from.
    QUrl resolve(const QString& path) const;
    // Nothing queued and nothing in flight.
    bool isIdle() const { return !m_current && m_queue.empty(); }

private:
    struct Batch {
        int remaining = 0;
        Completion onComplete;
        Progress onProgress;
    };
    struct Item {
        QString path;
        Consumer consume;
        std::shared_ptr<Batch> batch;
        int failures = 0;
    };

    void enqueue(Item item);
    void scheduleNext();
    void startNext();
    void readFile(const QString& file);
    void fetch(const QUrl& url);
    void onReadyRead();
    void onFetchFinished();
    void onCheck(display::Event& event);
    void succeed(QByteArray bytes);
    void fail(const QString& reason);
    void endItem(const std::shared_ptr<Batch>& batch);
    void dropReply();

    AssetLibrary& m_library;
    QString m_resPath;
    std::deque<Item> m_queue;
    std::optional<Item> m_current;
    bool m_scheduled = false;

    QNetworkAccessManager* m_network = nullptr; // child, made on first use
    QPointer<QNetworkReply> m_reply;
    QByteArray m_received;
    qint64 m_receivedAtLastCheck = 0;
    display::Timer m_check;
};

} // namespace ui
