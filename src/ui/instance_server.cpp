#include "ui/instance_server.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <sys/socket.h>

namespace plotwise::ui {
namespace {

// The running copy answers with this byte once it has the file, so that the
// later copy ends only when nothing can be lost.
constexpr char kReceived = '\x06';

// A message is a QByteArray as QDataStream writes one: a big-endian 32-bit
// length, or this value for a null array, then the bytes.
constexpr qint64 kLengthBytes = 4;
constexpr quint32 kNullLength = 0xffffffff;

} // namespace

uid_t PeerUser(qintptr socket_descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer)
        return static_cast<uid_t>(-1);
    return peer.uid;
}

InstanceServer::InstanceServer(QObject* parent, uid_t user)
    : QObject(parent), server_(new QLocalServer(this)), user_(user)
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            accept(socket);
    });
}

bool InstanceServer::listen(const QString& path)
{
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

void InstanceServer::accept(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The socket file is this user's only, but root, or a folder shared by
    // mistake, could still let another user's process connect.
    if (PeerUser(socket->socketDescriptor()) != user_) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Qt stops reading from the system once a whole message is buffered.
    socket->setReadBufferSize(kLengthBytes + kMaxHandOverBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    readFrom(socket);
}

void InstanceServer::readFrom(QLocalSocket* socket)
{
    // File names are bytes on Linux: passed as they are, length first. The
    // length is checked before the bytes are waited for, so that a claim of
    // gigabytes costs nothing.
    char header[kLengthBytes];
    if (socket->peek(header, kLengthBytes) < kLengthBytes)
        return;
    quint32 length = qFromBigEndian<quint32>(header);
    if (length == kNullLength)
        length = 0;
    if (length > kMaxHandOverBytes) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (socket->bytesAvailable() < kLengthBytes + length)
        return;
    socket->skip(kLengthBytes);
    const QByteArray file = socket->read(length);
    // One message per connection: anything after it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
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
