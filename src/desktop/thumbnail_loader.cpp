#include "desktop/thumbnail_loader.h"

#include "engine/decode/decoder.h"
#include "engine/decode/loading.h"
#include "engine/failure.h"
#include "thumbnails/thumbnail_cache.h"

#include <QByteArray>
#include <QMetaObject>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace desktop {

namespace {

// Thumbnails made for the list are the cache's normal size; the large one is made from the same
// decode for the file managers (and a later, larger view).
constexpr thumbnails::ThumbSize kShownSize = thumbnails::ThumbSize::Normal;

QString failureText(const engine::Failure& failure)
{
    return QString::fromStdString(engine::describe(failure));
}

} // namespace

QImage imageOfBitmap(FIBITMAP* bitmap)
{
    if (!bitmap || !FreeImage_HasPixels(bitmap)) return {};
    engine::Bitmap converted;
    FIBITMAP* source = bitmap;
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32) {
        converted.reset(FreeImage_ConvertTo32Bits(bitmap));
        if (!converted) return {};
        source = converted.get();
    }
    const int width = static_cast<int>(FreeImage_GetWidth(source));
    const int height = static_cast<int>(FreeImage_GetHeight(source));
    const bool alpha = FreeImage_IsTransparent(bitmap) || FreeImage_GetBPP(bitmap) == 32;
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    // FreeImage keeps its rows bottom-up, each pixel as B, G, R, A in memory: QImage's ARGB32
    // on a little-endian machine.
    for (int y = 0; y < height; ++y) {
        const BYTE* from = FreeImage_GetScanLine(source, height - 1 - y);
        uchar* to = image.scanLine(y);
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            const QRgb pixel = qRgba(from[FI_RGBA_RED], from[FI_RGBA_GREEN], from[FI_RGBA_BLUE],
                                     alpha ? from[FI_RGBA_ALPHA] : 0xFF);
            std::memcpy(to, &pixel, sizeof pixel);
        }
    }
    return image;
}

ThumbnailLoader::ThumbnailLoader(int workers, std::string cacheRoot, std::string helper, QObject* parent)
    : QObject(parent), m_root(cacheRoot.empty() ? thumbnails::cacheRoot() : std::move(cacheRoot)),
      m_helper(helper.empty() ? engine::defaultDecoderHelper() : std::move(helper))
{
    for (int i = 0; i < std::max(1, workers); ++i)
        m_workers.emplace_back([this] { work(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_queue.clear();
        m_queued.clear();
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void ThumbnailLoader::request(const std::string& path)
{
    {
        std::lock_guard guard(m_lock);
        if (m_inHandPaths.contains(path)) return; // being made
        if (m_queued.contains(path)) {
            // Asked again: it is on screen now, so it goes first.
            if (m_queue.back() != path) {
                std::erase(m_queue, path);
                m_queue.push_back(path);
            }
            return;
        }
        m_queued.insert(path);
        m_queue.push_back(path);
    }
    m_wake.notify_one();
}

void ThumbnailLoader::setLimits(const engine::LoadLimits& limits)
{
    std::lock_guard guard(m_lock);
    m_limits = limits;
    m_limits.keepDamaged = false;
    m_limits.previewResize.reset();
}

void ThumbnailLoader::clearRequests()
{
    std::lock_guard guard(m_lock);
    m_queue.clear();
    m_queued.clear();
}

int ThumbnailLoader::pending() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_queue.size() + m_inHandPaths.size());
}

void ThumbnailLoader::work()
{
    engine::DecoderOptions options;
    options.helper = m_helper;
    options.timeLimit = std::chrono::seconds(30);
    // A thumbnail's decode is small: one thread each, so the workers leave the other cores alone.
    options.decoderThreads = 1;
    // Started with the first thumbnail: the cached ones are decoded by the helper too.
    std::unique_ptr<engine::IsolatedDecoder> decoder;
    for (;;) {
        std::string path;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            path = std::move(m_queue.back());
            m_queue.pop_back();
            m_queued.erase(path);
            m_inHandPaths.insert(path);
        }
        if (!decoder) decoder = std::make_unique<engine::IsolatedDecoder>(options);
        Result result = make(path, *decoder);
        QMetaObject::invokeMethod(
            this,
            [this, path = QByteArray::fromStdString(path), result = std::move(result)] {
                emit ready(path, result.image, result.failure);
            },
            Qt::QueuedConnection);
        std::lock_guard guard(m_lock);
        m_inHandPaths.erase(path);
    }
}

ThumbnailLoader::Result ThumbnailLoader::make(const std::string& path, engine::IsolatedDecoder& decoder)
{
    const std::optional<thumbnails::SourceFile> file = thumbnails::describeFile(path);
    if (!file) {
        engine::Failure why;
        (void)engine::openInput(path, why); // only for the system's words on why it cannot be read
        return {{}, failureText(why.failed() ? why : engine::Failure{engine::FailureKind::Unreadable, {}})};
    }
    const bool cached = !m_root.empty() && !thumbnails::isInsideCache(m_root, path);
    if (cached) {
        if (engine::Bitmap hit = thumbnails::readThumbnail(m_root, *file, kShownSize, decoder))
            return {imageOfBitmap(hit.get()), {}};
    }
    engine::Failure why;
    engine::LoadLimits limits;
    {
        std::lock_guard guard(m_lock);
        limits = m_limits;
    }
    engine::Bitmap large =
        decoder.loadThumbnail(path, thumbnails::pixels(thumbnails::ThumbSize::Large), {}, &why, limits);
    if (!large) {
        // A picture only too large for today's limit is tried again once the limit is raised.
        if (cached && why.kind != engine::FailureKind::PictureTooLarge)
            (void)thumbnails::storeFailure(m_root, *file);
        if (why.ok()) why.kind = engine::FailureKind::UnknownFormat;
        return {{}, failureText(why)};
    }
    engine::Bitmap normal = thumbnails::makeThumbnail(large.get(), kShownSize);
    if (cached) {
        // A cache that cannot be written costs the next start a decode, nothing more.
        (void)thumbnails::storeThumbnail(m_root, *file, large.get(), thumbnails::ThumbSize::Large);
        if (normal) (void)thumbnails::storeThumbnail(m_root, *file, normal.get(), kShownSize);
    }
    return {imageOfBitmap(normal ? normal.get() : large.get()), {}};
}

} // namespace desktop
