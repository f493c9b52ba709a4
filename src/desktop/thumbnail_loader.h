// Thumbnails for the input list, made off the window's thread: a small pool of workers, each
// with its own decoder helper (the window's process never decodes a user's file), reads the
// shared freedesktop cache first and otherwise has the helper make the picture (embedded preview,
// else a half-size decode), which then goes into the cache in both sizes. The newest request is
// served first: the rows just drawn are the ones on screen.
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/loading_limits.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace engine {
class IsolatedDecoder;
}

namespace desktop {

// The picture of an 8-bit RGB, RGBA, grey or palette bitmap (any other is converted first) as a
// QImage with pixels of its own; null when there is none.
[[nodiscard]] QImage imageOfBitmap(FIBITMAP* bitmap);

class ThumbnailLoader final : public QObject {
    Q_OBJECT
  public:
    // `workers` threads (at least one); `cacheRoot` the thumbnail cache ("" for the user's own,
    // thumbnails::cacheRoot()); `helper` the decoder helper ("" for the default one).
    explicit ThumbnailLoader(int workers = 2, std::string cacheRoot = {}, std::string helper = {},
                             QObject* parent = nullptr);
    ~ThumbnailLoader() override;
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Asks for the thumbnail of `path` (absolute, as the file system names it). A path already
    // waiting moves to the front.
    void request(const std::string& path);
    // The limits the helper checks a file's headers against before it decodes anything (the
    // user's Max Megapixels, as a conversion applies it), for the requests from now on.
    void setLimits(const engine::LoadLimits& limits);
    // Drops every request not yet started (the list was emptied).
    void clearRequests();
    // Requests waiting or in hand (tests).
    [[nodiscard]] int pending() const;

  signals:
    // On the window's thread: the thumbnail of `path` (at most 128 pixels a side), or a null
    // image and the reason it could not be made.
    void ready(const QByteArray& path, const QImage& thumbnail, const QString& failure);

  private:
    void work();
    struct Result {
        QImage image;
        QString failure;
    };
    Result make(const std::string& path, engine::IsolatedDecoder& decoder);

    std::string m_root;
    std::string m_helper;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue; // newest at the back
    std::unordered_set<std::string> m_queued;
    std::unordered_set<std::string> m_inHandPaths; // being made by a worker
    bool m_stopping = false;
    engine::LoadLimits m_limits;
    std::vector<std::thread> m_workers;
};

} // namespace desktop
