#include "ui/instance_server.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace plotwise::ui {
namespace {

// The running copy answers with this byte once it has the file, so that the
// later copy ends only when nothing can be lost.
constexpr char kReceived = '\x06';

} // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            readFrom(socket);
        }
    });
}

bool InstanceServer::listen(const QString& path)
{
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

void InstanceServer::readFrom(QLocalSocket* socket)
{
    // File names are bytes on Linux: passed as they are, length first.
    QDataStream in(socket);
    in.startTransaction();
    QByteArray file;
    in >> file;
    if (!in.commitTransaction())
        return;
    socket->write(&kReceived, 1);
    socket->flush();
    emit handedOver(QFile::decodeName(file));
}

bool HandOverToRunningCopy(const QString& path, const QString& file, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running copy may have taken the lock a moment ago and not be
    // listening yet.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QDataStream out(&socket);
    out << QFile::encodeName(file);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == kReceived;
}

} // namespace plotwise::ui
