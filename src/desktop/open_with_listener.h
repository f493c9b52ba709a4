// The running window's end of "Open with": paths another start of the program hands over join
// the list as if dropped on it, once the window is free (never during a conversion), and the
// window comes to the front.
#pragma once

#include <QObject>
#include <QTimer>

#include <QByteArray>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace desktop {

class MainWindow;

class OpenWithListener final : public QObject {
    Q_OBJECT
  public:
    // Listens on `socket` (see platform::openWithSocketPath); does nothing when it is empty or
    // cannot be listened on: a second start then refuses as it always did.
    OpenWithListener(MainWindow& window, const std::filesystem::path& socket);
    ~OpenWithListener() override;

    [[nodiscard]] bool listening() const;

  signals:
    // Paths were handed over and have joined the list.
    void pathsAdded(int count);

  private:
    void accept();
    void read(QLocalSocket* client);
    void deliver();

    MainWindow& m_window;
    QLocalServer* m_server = nullptr;
    std::filesystem::path m_socket;
    std::vector<std::string> m_pending;
    std::map<QLocalSocket*, QByteArray> m_partial;
    QTimer m_retry;
};

} // namespace desktop
