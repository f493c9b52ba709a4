#include "desktop/open_with_listener.h"

#include "desktop/main_window.h"
#include "platform/open_with.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <system_error>

namespace desktop {

OpenWithListener::OpenWithListener(MainWindow& window, const std::filesystem::path& socket) : m_window(window)
{
    m_retry.setInterval(250);
    connect(&m_retry, &QTimer::timeout, this, &OpenWithListener::deliver);
    if (socket.empty()) return;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption); // the user's own starts only
    // A socket left by a window that ended without closing it; this window holds the one-copy
    // lock, so no other listens there.
    QLocalServer::removeServer(QString::fromStdString(socket.string()));
    if (!server->listen(QString::fromStdString(socket.string()))) {
        delete server;
        return;
    }
    m_server = server;
    m_socket = socket;
    connect(m_server, &QLocalServer::newConnection, this, &OpenWithListener::accept);
}

OpenWithListener::~OpenWithListener()
{
    if (m_server) m_server->close(); // removes the socket file
}

bool OpenWithListener::listening() const
{
    return m_server != nullptr && m_server->isListening();
}

void OpenWithListener::accept()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QObject::destroyed, this, [this, client] { m_partial.erase(client); });
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read(client); });
        read(client);
    }
}

void OpenWithListener::read(QLocalSocket* client)
{
    QByteArray& bytes = m_partial[client]; // what this start has sent so far
    bytes += client->readAll();
    const platform::OpenWithMessage message =
        platform::decodeOpenWith(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (message.state == platform::OpenWithMessage::State::Incomplete) return;
    if (message.state == platform::OpenWithMessage::State::Complete) {
        m_pending.insert(m_pending.end(), message.paths.begin(), message.paths.end());
        client->write(&platform::kOpenWithTaken, 1);
        client->flush();
        QTimer::singleShot(0, this, &OpenWithListener::deliver); // not inside the socket's signal
    }
    m_partial.erase(client);
    client->disconnectFromServer();
}

void OpenWithListener::deliver()
{
    if (m_pending.empty()) {
        m_retry.stop();
        return;
    }
    // A conversion, an import or a question in hand: the paths wait for it to end.
    if (m_window.busy()) {
        m_retry.start();
        return;
    }
    m_retry.stop();
    std::vector<std::string> paths;
    paths.swap(m_pending);
    if (m_window.isMinimized()) m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
    m_window.dropPaths(paths);
    emit pathsAdded(static_cast<int>(paths.size()));
}

} // namespace desktop
