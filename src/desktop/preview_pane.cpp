/*
 * Shows a preview of one file under the edited settings, made on a background worker thread.
 * showFile and showSettings record what to show and restart a single-shot delay; when it fires,
 * send numbers a request and puts it in the single waiting slot under m_lock, then wakes the
 * worker. The worker takes the latest request and keeps the decoder, watermark pictures and loaded
 * source between requests. It makes the preview and posts the picture or failure text back to the
 * pane's thread, which shows it only if its generation still matches m_generation. describe keeps
 * the accessible name and description in step with the path, failure and picture, and paintEvent
 * draws the picture centred or a placeholder text.
 */
#include "desktop/preview_pane.h"

#include "desktop/session.h"
#include "desktop/thumbnail_loader.h"
#include "engine/decode/decoder.h"
#include "engine/run/preview.h"
#include "engine/steps/watermark.h"
#include "platform/fonts.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace desktop {

namespace {

// Each schedule restarts this timer, so a burst of changes closer together than this sends only
// one request.
constexpr int kDefaultDelay = 300; // ms: long enough for a key held down in the list
constexpr int kMargin = 6;

// The part after the last '/'; a path without a slash is returned whole, and one ending in '/'
// gives an empty name.
QString fileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

PreviewPane::PreviewPane(Session& session, QWidget* parent) : QFrame(parent), m_session(session)
{
    setFrameShape(QFrame::StyledPanel);
    setMinimumSize(160, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    m_delay.setSingleShot(true);
    m_delay.setInterval(kDefaultDelay);
    connect(&m_delay, &QTimer::timeout, this, [this] { send(); });
    describe();
    // Started last, once the timer and description are set up; the destructor joins it.
    m_worker = std::thread([this] { work(); });
}

// Setting m_stopping and dropping the waiting request under the lock, before notifying, lets the
// worker leave its wait; join also waits for a preview being made to finish.
PreviewPane::~PreviewPane()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_waiting.reset();
    }
    m_wake.notify_all();
    m_worker.join();
}

void PreviewPane::showFile(const std::string& path, const settings::ConversionSettings& settings,
                           const std::string& extension)
{
    // Nothing is redone for the same file, settings and extension while working() is false and a
    // picture or failure is already there.
    if (path == m_path && m_settings && *m_settings == settings && extension == m_extension && !working() &&
        (!m_picture.isNull() || !m_failure.isEmpty()))
        return;
    m_path = path;
    m_settings = settings;
    m_extension = extension;
    schedule();
}

void PreviewPane::showSettings(const settings::ConversionSettings& settings)
{
    // Only the settings change; the path and extension kept from showFile stay.
    if (m_settings && *m_settings == settings) return;
    m_settings = settings;
    schedule();
}

// In device pixels, at least 1 by 1: a 200 by 100 pane at ratio 2 gives (200-12)*2 = 376 by
// (100-12)*2 = 176.
QSize PreviewPane::pictureArea() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(std::max(1, static_cast<int>((width() - 2 * kMargin) * ratio)),
                 std::max(1, static_cast<int>((height() - 2 * kMargin) * ratio)));
}

void PreviewPane::schedule()
{
    if (m_path.empty() || !m_settings) {
        // Nothing to show: whatever is on the way is overtaken.
        ++m_generation;
        // The new generation makes any result still coming back fail the worker's generation
        // check.
        m_shown = m_generation;
        {
            std::lock_guard guard(m_lock);
            m_waiting.reset();
        }
        m_delay.stop();
        m_picture = {};
        m_failure.clear();
        describe();
        update();
        emit updated();
        return;
    }
    m_delay.start();
    describe();
}

void PreviewPane::send()
{
    if (m_path.empty() || !m_settings) return;
    const QSize area = pictureArea();
    // Kept for resizeEvent, which compares later sizes against it.
    m_sentArea = area;
    // The generation is only ever incremented on the pane's thread; the worker merely carries it
    // back with its result.
    Request request{++m_generation,     m_path,       *m_settings,  m_extension,
                    m_session.counters, area.width(), area.height()};
    {
        std::lock_guard guard(m_lock);
        m_waiting = std::move(request); // an older one not yet started is dropped
    }
    m_wake.notify_one();
}

void PreviewPane::work()
{
    platform::FontRegistry fonts;
    // The pane's own helper, started with the first preview: the window's process decodes nothing.
    std::unique_ptr<engine::Decoder> decoder;
    std::optional<engine::WatermarkPictures> watermarks; // decoded by the pane's helper, kept
    // The file's picture at screen size, kept while only the steps' settings change.
    std::optional<engine::PreviewSource> source;
    for (;;) {
        Request request;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || m_waiting.has_value(); });
            if (m_stopping) return;
            request = std::move(*m_waiting);
            m_waiting.reset();
        }
        // Made once, on the first request, and reused for every later one.
        if (!decoder) {
            decoder = engine::makeDecoder(false, 2);
            watermarks.emplace(*decoder);
        }
        // A source is reloaded only when it no longer serves this path and these settings, so
        // step-only changes skip decoding.
        if (!source || !source->serves(request.path, request.settings)) {
            source.reset(); // its picture goes before the next one is loaded
            // Somewhat larger than the pane: a crop of the resize or a frame still looks sharp.
            const int side = std::clamp(std::max(request.width, request.height) * 3 / 2, 800, 2048);
            source = engine::loadPreviewSource(request.path, request.settings, *decoder, side);
        }
        const engine::PreviewOutcome outcome =
            engine::previewFromSource(*source, request.settings, m_session.formats, request.extension, fonts,
                                      request.counters, request.width, request.height, &*watermarks);
        QImage image = imageOfBitmap(outcome.image.get());
        QString failure;
        // A failed check wins over a failure in making; its message comes from the catalogue with
        // the verdict's value filled in. A null image counts as a failure too.
        if (!outcome.verdict.passed()) {
            failure = uiText(catalogue::formatText(
                catalogue::lookupText(m_session.texts, engine::kJobCheckGroup, outcome.verdict.key),
                outcome.verdict.value));
        } else if (outcome.failure.failed() || image.isNull()) {
            failure = QString::fromStdString(engine::describe(outcome.failure));
        }
        // Queued to the pane's thread, so m_picture, m_failure and m_shown are only touched there.
        QMetaObject::invokeMethod(
            this,
            [this, generation = request.generation, image = std::move(image), failure = std::move(failure)] {
                // Overtaken while it was made: the newer one is on its way.
                if (generation != m_generation) return;
                m_shown = generation;
                m_picture = image;
                m_failure = failure;
                describe();
                update();
                emit updated();
            },
            Qt::QueuedConnection);
    }
}

void PreviewPane::describe()
{
    if (m_path.empty()) {
        setAccessibleName(m_session.text("General", "Preview"));
        setAccessibleDescription(m_session.text("General", "Preview Select"));
        return;
    }
    setAccessibleName(uiText(catalogue::formatText(
        catalogue::lookupText(m_session.texts, "General", "Preview Of"), fileName(m_path).toStdString())));
    if (!m_failure.isEmpty()) {
        setAccessibleDescription(uiText(catalogue::formatText(
            catalogue::lookupText(m_session.texts, "General", "No Preview"), m_failure.toStdString())));
    } else if (m_picture.isNull() || working()) {
        setAccessibleDescription(m_session.text("General", "Preview Making"));
    } else {
        // The picture's size in device pixels, for example "376 x 176".
        setAccessibleDescription(QStringLiteral("%1 x %2").arg(m_picture.width()).arg(m_picture.height()));
    }
}

void PreviewPane::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // A failure text is shown instead of any picture.
    if (!m_picture.isNull() && m_failure.isEmpty()) {
        // Made at the pane's size in device pixels; a pane made smaller since shows it scaled.
        QSizeF shown = QSizeF(m_picture.size()) / devicePixelRatioF();
        if (shown.width() > area.width() || shown.height() > area.height())
            shown.scale(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.x() + (area.width() - shown.width()) / 2,
                            area.y() + (area.height() - shown.height()) / 2, shown.width(), shown.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
        return;
    }
    QString text;
    if (m_path.empty())
        text = m_session.text("General", "Preview Select");
    else if (!m_failure.isEmpty())
        text = uiText(catalogue::formatText(catalogue::lookupText(m_session.texts, "General", "No Preview"),
                                            m_failure.toStdString()));
    else
        text = m_session.text("General", "Preview Making");
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void PreviewPane::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // A pane made larger than the picture was made for deserves a sharper one (unless the picture
    // is the whole result already); a smaller one draws the old one scaled.
    if (m_path.empty() || !m_settings || m_sentArea.isEmpty()) return;
    const QSize area = pictureArea();
    // A picture smaller than the requested area in both directions is taken as the whole result,
    // so a larger pane would not change it.
    const bool whole =
        m_picture.width() < m_sentArea.width() - 1 && m_picture.height() < m_sentArea.height() - 1;
    // More than 10% larger in either direction: with 376 sent, a width above 413 asks for a new
    // picture.
    if (!whole &&
        (area.width() > m_sentArea.width() * 11 / 10 || area.height() > m_sentArea.height() * 11 / 10))
        schedule();
}

} // namespace desktop
