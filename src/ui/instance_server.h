#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

class QLocalServer;
class QLocalSocket;

namespace plotwise::ui {

/// The largest hand-over message the running copy reads, in bytes. A Linux
/// path is at most 4 KiB; this leaves room for a list of them, and a claim
/// above it is refused before anything is read or allocated.
inline constexpr quint32 kMaxHandOverBytes = 64 * 1024;

/// The running copy's end of the hand-over: later copies of the program
/// connect and pass the GPX file they were started with, if any.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    /// Takes hand-overs only from processes of `user`; any other connection
    /// is dropped unread.
    explicit InstanceServer(QObject* parent = nullptr, uid_t user = getuid());

    /// Listens at the socket `path`, replacing one left by a copy that ended
    /// without cleaning up; only the holder of the instance lock calls this.
    bool listen(const QString& path);

signals:
    /// A later copy was started, with `file` (an absolute path) or with no file (empty).
    void handedOver(const QString& file);

private:
    void accept(QLocalSocket* socket);
    void readFrom(QLocalSocket* socket);

    QLocalServer* server_;
    uid_t user_;
};

/// The user id of the process at the other end of a connected local socket,
/// or -1 when the system does not tell.
uid_t PeerUser(qintptr socket_descriptor);

/// A later copy's end: hands `file` (absolute, or empty) to the copy
/// listening at `path`. False when none took it within `timeoutMs`.
bool HandOverToRunningCopy(const QString& path, const QString& file, int timeoutMs = 5000);

} // namespace plotwise::ui
