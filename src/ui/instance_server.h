#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace plotwise::ui {

/// The running copy's end of the hand-over: later copies of the program
/// connect and pass the GPX file they were started with, if any.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);

    /// Listens at the socket `path`, replacing one left by a copy that ended
    /// without cleaning up; only the holder of the instance lock calls this.
    bool listen(const QString& path);

signals:
    /// A later copy was started, with `file` (an absolute path) or with no file (empty).
    void handedOver(const QString& file);

private:
    void readFrom(QLocalSocket* socket);

    QLocalServer* server_;
};

/// A later copy's end: hands `file` (absolute, or empty) to the copy
/// listening at `path`. False when none took it within `timeoutMs`.
bool HandOverToRunningCopy(const QString& path, const QString& file, int timeoutMs = 5000);

} // namespace plotwise::ui
