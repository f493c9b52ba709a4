// The preview pane beside the input list: the selected file as the current settings would convert
// it (rotation, resize, flips, colour, greyscale, threshold, frame, watermark), made by the
// engine's own pipeline through a decoder helper of its own, on a worker thread, at the pane's
// size on screen. A request waits a moment (the user may still be moving through the list or
// typing a setting); a newer request replaces an older one, and the result of one overtaken while
// it was being made is never shown.
#pragma once

#include "engine/run/job.h"
#include "settings/conversion_settings.h"

#include <QFrame>
#include <QImage>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace desktop {

struct Session;

class PreviewPane final : public QFrame {
    Q_OBJECT
  public:
    explicit PreviewPane(Session& session, QWidget* parent = nullptr);
    ~PreviewPane() override;
    PreviewPane(const PreviewPane&) = delete;
    PreviewPane& operator=(const PreviewPane&) = delete;

    // Shows `path` (empty: nothing) converted with `settings` to `extension`, once the delay has
    // passed without a newer call.
    void showFile(const std::string& path, const settings::ConversionSettings& settings,
                  const std::string& extension);
    // The same file again with other settings (Preferences while a page is edited).
    void showSettings(const settings::ConversionSettings& settings);
    // How long a request waits for a newer one (about 300 ms unless a test says otherwise).
    void setDelay(int milliseconds) { m_delay.setInterval(milliseconds); }

    [[nodiscard]] const std::string& file() const { return m_path; }
    [[nodiscard]] QImage picture() const { return m_picture; }
    [[nodiscard]] QString failure() const { return m_failure; }
    // A request is waiting for its moment or being made.
    [[nodiscard]] bool working() const { return m_delay.isActive() || m_shown < m_generation; }
    // The size the last picture was made for (device pixels).
    [[nodiscard]] QSize pictureArea() const;

  signals:
    // A new picture or failure is shown.
    void updated();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Request {
        std::uint64_t generation = 0;
        std::string path;
        settings::ConversionSettings settings;
        std::string extension;
        engine::NamingCounters counters;
        int width = 0;
        int height = 0;
    };
    void schedule();
    void send();
    void work();
    void describe();

    Session& m_session;
    QTimer m_delay;
    std::string m_path;
    std::optional<settings::ConversionSettings> m_settings;
    std::string m_extension;
    QImage m_picture;
    QString m_failure;
    std::uint64_t m_generation = 0; // of the newest request sent
    std::uint64_t m_shown = 0;      // of the request whose outcome shows
    QSize m_sentArea;               // the area the newest request was sent for

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<Request> m_waiting;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace desktop
