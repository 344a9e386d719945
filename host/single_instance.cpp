#include "host/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include "core/base/log.hpp"

namespace zavo {
namespace {

constexpr quint32 kMagic = 0x5a41564f;  // "ZAVO"
constexpr qint64 kMaxMessage = 1 << 20;

QString runtime_dir() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QFileInfo(QString::fromLocal8Bit(xdg)).isDir()) return QString::fromLocal8Bit(xdg);
  // No session runtime folder: a private folder of the user in the temporary folder.
  const QString dir = QDir::tempPath() + QStringLiteral("/com.zavo.app-") + QString::number(::getuid());
  ::mkdir(dir.toLocal8Bit().constData(), 0700);
  return dir;
}

bool peer_is_same_user(const QLocalSocket* socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

SingleInstanceNames single_instance_names(const QString& identifier) {
  const QString dir = runtime_dir();
  return SingleInstanceNames{dir + QLatin1Char('/') + identifier + QStringLiteral("-sim"),
                             dir + QLatin1Char('/') + identifier + QStringLiteral("-sic")};
}

QByteArray encode_launch(const ForwardedLaunch& launch) {
  QByteArray body;
  {
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << launch.args << launch.working_dir;
  }
  QByteArray framed;
  QDataStream out(&framed, QIODevice::WriteOnly);
  out << static_cast<quint32>(body.size());
  framed.append(body);
  return framed;
}

std::optional<ForwardedLaunch> decode_launch(const QByteArray& bytes, bool* complete) {
  *complete = false;
  if (bytes.size() < 4) return std::nullopt;
  QDataStream head(bytes);
  quint32 size = 0;
  head >> size;
  if (size > kMaxMessage) {
    *complete = true;  // nothing more to wait for
    return std::nullopt;
  }
  if (bytes.size() < 4 + static_cast<qint64>(size)) return std::nullopt;
  *complete = true;
  QDataStream in(bytes.mid(4, size));
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  ForwardedLaunch launch;
  in >> magic >> launch.args >> launch.working_dir;
  if (in.status() != QDataStream::Ok || magic != kMagic) return std::nullopt;
  return launch;
}

SingleInstance::SingleInstance(SingleInstanceNames names, QObject* parent) : QObject(parent), names_(std::move(names)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::acquire() {
  lock_fd_ = ::open(names_.lock_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    log_err("single instance: cannot open " + names_.lock_path.toStdString() + "; running without the guard");
    return true;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  // We hold the lock, so a socket file left there is stale.
  QLocalServer::removeServer(names_.socket_path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(names_.socket_path)) {
    log_err("single instance: cannot listen on " + names_.socket_path.toStdString() + ": " +
            server_->errorString().toStdString());
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
  return true;
}

void SingleInstance::on_new_connection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peer_is_same_user(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* buffer = new QByteArray;
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(kSendTimeout);
    auto finish = [this, socket, buffer] {
      bool complete = false;
      auto launch = decode_launch(*buffer, &complete);
      if (!complete) return false;
      delete buffer;
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
      if (launch) emit secondInstance(launch->args, launch->working_dir);
      return true;
    };
    connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, finish] {
      buffer->append(socket->readAll());
      finish();
    });
    connect(socket, &QLocalSocket::disconnected, this, [socket, buffer, finish] {
      buffer->append(socket->readAll());
      if (!finish()) {
        delete buffer;
        socket->disconnect();
        socket->deleteLater();
      }
    });
    if (socket->bytesAvailable() > 0) {
      buffer->append(socket->readAll());
      finish();
    }
  }
}

bool SingleInstance::forward(const ForwardedLaunch& launch) const {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectInterval);
    QLocalSocket socket;
    socket.connectToServer(names_.socket_path);
    if (!socket.waitForConnected(static_cast<int>(kConnectInterval.count()))) continue;
    socket.write(encode_launch(launch));
    const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
    while (socket.bytesToWrite() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !socket.waitForBytesWritten(static_cast<int>(left.count()))) return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
  }
  return false;
}

}  // namespace zavo
