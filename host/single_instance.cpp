/*
 * Keeps one running instance per user: the process holding the lock file listens on a local
 * socket, and a later launch sends it its arguments and working folder through forward. acquire
 * takes the lock before it touches the socket. A confirmed hand-over goes launch, ready line,
 * confirmation, and secondInstance is emitted only after the last, so a sender that gave up does
 * not see its launch acted on. A launch without the confirmation flag is acknowledged and emitted
 * at once. Both ends check the peer's user before launch data is read or sent.
 */
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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
// Limits the body, without its 4-byte length, to 1048576 bytes. A larger announced size is refused
// from the length alone, before the body is collected.
constexpr qint64 kMaxMessage = 1 << 20;

// Both answers end in a newline, which is where forward stops reading; without it forward would
// wait for its timeout.
constexpr char kAcknowledgement[] = "ZAVO-OK\n";
constexpr char kReady[] = "ZAVO-READY\n";
constexpr char kConfirmation[] = "ZAVO-GO\n";
// Set in the flags that follow a launch's working folder (readers of earlier versions stop before
// them).
constexpr quint32 kConfirmedHandover = 1;

// The kernel supplies these credentials, so the peer cannot choose them. A failed query gives
// nullopt, which both callers treat as a wrong user.
std::optional<struct ucred> peer_of(const QLocalSocket* socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::nullopt;
  return cred;
}

bool peer_is_user(const QLocalSocket* socket, uid_t user) {
  const auto cred = peer_of(socket);
  return cred && cred->uid == user;
}

// Zero or negative once the deadline has passed. Callers test for that before handing the value to
// a Qt wait function, where -1 means no time limit.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

// Uses the given runtime folder if it exists, otherwise a folder in the temporary directory with
// the user id in its name. That place is shared, so the fallback is accepted only if it is a real
// folder, owned by the user and closed to others.
std::expected<QString, std::string> private_runtime_dir(const QString& xdg_runtime_dir, const QString& temp_dir,
                                                        uid_t uid) {
  if (!xdg_runtime_dir.isEmpty() && QFileInfo(xdg_runtime_dir).isDir()) return xdg_runtime_dir;
  const QString dir = temp_dir + QStringLiteral("/com.zavo.app-") + QString::number(uid);
  const QByteArray path = dir.toLocal8Bit();
  // An existing folder is normal from the second start on; whether it can be used is decided by
  // the checks below.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create the private folder " + dir.toStdString() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in the folder's place is reported as not
  // a folder.
  if (::lstat(path.constData(), &st) != 0) {
    return std::unexpected("cannot inspect the private folder " + dir.toStdString() + ": " + std::strerror(errno));
  }
  const char* problem = nullptr;
  if (!S_ISDIR(st.st_mode)) {
    problem = "is not a folder";
  } else if (st.st_uid != uid) {
    // The mask keeps the group and other bits: 0700 gives 0 and passes, 0750 gives 050 and is
    // refused.
    problem = "belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = "is open to other users (its mode must be 0700)";
  }
  if (problem != nullptr) {
    return std::unexpected(dir.toStdString() + " " + problem +
                           "; it holds this program's single-instance lock and socket, so the program does not "
                           "start. Remove it, or set XDG_RUNTIME_DIR to your private runtime folder.");
  }
  return dir;
}

// The lock and the socket need separate files: acquire deletes a leftover socket file, while the
// lock file must stay in place, since a lock on a deleted file would not keep out a process that
// creates a new one.
std::expected<SingleInstanceNames, std::string> single_instance_names(const QString& identifier) {
  auto dir = private_runtime_dir(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")), QDir::tempPath(), ::getuid());
  if (!dir) return std::unexpected(dir.error());
  return SingleInstanceNames{*dir + QLatin1Char('/') + identifier + QStringLiteral("-sim"),
                             *dir + QLatin1Char('/') + identifier + QStringLiteral("-sic")};
}

// Writes a 4-byte length and then the body, so a body of 40 bytes makes a message of 44. The flags
// are written last and only when needed; without them the body ends after the working folder.
QByteArray encode_launch(const ForwardedLaunch& launch) {
  QByteArray body;
  {
    QDataStream out(&body, QIODevice::WriteOnly);
    // Both sides fix the stream version, so programs built with different Qt releases read the
    // same layout.
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << launch.args << launch.working_dir;
    if (launch.confirmed_handover) out << kConfirmedHandover;
  }
  QByteArray framed;
  QDataStream out(&framed, QIODevice::WriteOnly);
  out << static_cast<quint32>(body.size());
  framed.append(body);
  return framed;
}

// Tells three cases apart: complete false means wait for more bytes, complete true with no launch
// means the message is invalid, and otherwise the launch is returned. message_size is set only
// when the whole message is there, and lets the caller remove exactly those bytes and keep what
// follows.
std::optional<ForwardedLaunch> decode_launch(const QByteArray& bytes, bool* complete, qsizetype* message_size) {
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
  if (message_size != nullptr) *message_size = 4 + static_cast<qsizetype>(size);
  QDataStream in(bytes.mid(4, size));
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  ForwardedLaunch launch;
  in >> magic >> launch.args >> launch.working_dir;
  if (in.status() != QDataStream::Ok || magic != kMagic) return std::nullopt;
  // A body that ends here carries no flags, and confirmed_handover keeps its default.
  if (!in.atEnd()) {
    quint32 flags = 0;
    in >> flags;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    launch.confirmed_handover = (flags & kConfirmedHandover) != 0;
  }
  return launch;
}

QByteArray launch_acknowledgement() { return QByteArray(kAcknowledgement); }
QByteArray launch_ready() { return QByteArray(kReady); }
QByteArray launch_confirmation() { return QByteArray(kConfirmation); }

SingleInstance::SingleInstance(SingleInstanceNames names, QObject* parent)
    : QObject(parent), names_(std::move(names)) {}

// The server closes while the lock is still held. Closing removes the socket file, and after an
// earlier unlock that file could already belong to the next instance.
SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// False means that the lock could not be taken. True means that this process should run, even when
// the lock file could not be opened or the socket does not listen; in those cases later launches
// cannot be forwarded to it.
bool SingleInstance::acquire() {
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
  // the lock after this process ends. O_NOFOLLOW refuses a symbolic link at the lock path.
  lock_fd_ = ::open(names_.lock_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

// Tries before it looks at the clock, so a wait of zero still makes one attempt.
bool SingleInstance::acquire_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (acquire()) return true;
    if (left_until(deadline).count() <= 0) return false;
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

// Each connection gets its own buffer, timer and handlers. Reads, a close by the sender and the
// timeout all go through take, which first collects a launch and then, if it asked for it, the
// confirmation.
void SingleInstance::on_new_connection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peer_is_user(socket, names_.user)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // What came so far; once a launch that waits for its confirmation is read, that launch.
    struct Incoming {
      QByteArray bytes;
      std::optional<ForwardedLaunch> waiting;
    };
    // Shared because the handlers outlive this call and must see the same bytes and the same
    // waiting launch.
    auto incoming = std::make_shared<Incoming>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    timer->start(kSendTimeout);
    // Stops the timer and the handlers first, so that closing cannot run take again.
    // disconnectFromServer still sends what was written; a socket that is already unconnected
    // gives no further signal and is deleted directly.
    auto end_connection = [this, socket, timer] {
      timer->stop();
      socket->disconnect(this);
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromServer();
      if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
    };
    // Takes what has come; `ended`: nothing more will (the sender closed, or took too long).
    auto take = [this, socket, timer, incoming, end_connection](bool ended) {
      incoming->bytes.append(socket->readAll());
      if (!incoming->waiting) {
        bool complete = false;
        qsizetype size = 0;
        auto launch = decode_launch(incoming->bytes, &complete, &size);
        // A partial message is kept for the next read, unless nothing more will come.
        if (!complete) {
          if (ended) end_connection();
          return;
        }
        if (!launch) {
          timer->stop();
          socket->disconnect(this);
          socket->abort();
          socket->deleteLater();
          return;
        }
        // The confirmation may already be in the buffer behind the launch, so only the launch's
        // own bytes are removed.
        incoming->bytes.remove(0, size);
        if (!launch->confirmed_handover) {
          // A sender of an earlier version waits for this before it ends.
          socket->write(launch_acknowledgement());
          end_connection();
          emit secondInstance(launch->args, launch->working_dir);
          return;
        }
        socket->write(launch_ready());
        // From here take looks only for the confirmation, and the sender gets a fresh time limit
        // for it. If this same pass was the last one and no confirmation follows, the launch is
        // dropped below.
        incoming->waiting = std::move(launch);
        timer->start(kSendTimeout);
      }
      const QByteArray confirmation = launch_confirmation();
      if (incoming->bytes.startsWith(confirmation)) {
        const ForwardedLaunch launch = std::move(*incoming->waiting);
        incoming->waiting.reset();
        end_connection();
        // Nothing is done for fewer than 8 bytes while more can come. Eight bytes that are not the
        // confirmation count as a withdrawal.
        emit secondInstance(launch.args, launch.working_dir);
      } else if (ended || incoming->bytes.size() >= confirmation.size()) {
        // The sender gave up before the answer reached it, and tells its user so: the launch is
        // not acted on.
        log_err("single instance: a launch was withdrawn by its sender before it was handed over");
        incoming->waiting.reset();
        end_connection();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, [take] { take(false); });
    connect(socket, &QLocalSocket::disconnected, this, [take] { take(true); });
    // What arrived meanwhile is taken first: an instance that ran again after a stall finds the
    // sender's confirmation (or its close) waiting.
    connect(timer, &QTimer::timeout, this, [take, socket] {
      take(true);
      if (socket->state() != QLocalSocket::UnconnectedState) socket->abort();
    });
    // Bytes that came before readyRead was connected may not be signalled again.
    if (socket->bytesAvailable() > 0) take(false);
  }
}

// Only a failed connection is retried, which gives a starting instance time to listen. Once
// connected, every path returns, so a launch is not sent twice.
ForwardResult SingleInstance::forward(const ForwardedLaunch& launch, std::chrono::milliseconds answer_timeout) const {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectInterval);
    QLocalSocket socket;
    socket.connectToServer(names_.socket_path);
    if (!socket.waitForConnected(static_cast<int>(kConnectInterval.count()))) continue;
    // Our arguments go only to our own instance, never to a socket another user put there.
    const auto peer = peer_of(&socket);
    if (!peer || peer->uid != names_.user) {
      log_err("single instance: " + names_.socket_path.toStdString() +
              " is served by another user; the launch is not forwarded");
      socket.abort();
      return {ForwardResult::Kind::ForeignListener, 0};
    }
    // The process id comes from the socket's credentials, so it is known even when the listener
    // never answers.
    const ForwardResult no_answer{ForwardResult::Kind::NoAnswer, peer->pid};
    // Everything written is in the listener's queue before the socket is let go.
    const auto sent_by = std::chrono::steady_clock::now() + kSendTimeout;
    auto send = [&](const QByteArray& bytes) {
      socket.write(bytes);
      while (socket.bytesToWrite() > 0) {
        const auto left = left_until(sent_by);
        if (left.count() <= 0 || !socket.waitForBytesWritten(static_cast<int>(left.count()))) return false;
      }
      return true;
    };
    ForwardedLaunch confirmed = launch;
    confirmed.confirmed_handover = true;
    if (!send(encode_launch(confirmed))) return no_answer;
    // A listener that is stopped or past its event loop still takes the bytes (the system queues
    // them); only its answer says that the launch arrived. An answer that comes too late finds the
    // connection closed unconfirmed, and the launch is dropped there.
    QByteArray answer;
    bool closed = false;
    const auto answered_by = std::chrono::steady_clock::now() + answer_timeout;
    // Reads byte by byte up to the newline, so the answer can be compared whole. The limit of 64
    // ends the loop for a peer that sends no newline.
    while (!answer.endsWith('\n') && answer.size() < 64) {
      const QByteArray got = socket.read(1);
      if (!got.isEmpty()) {
        answer += got;
        continue;
      }
      if (socket.state() != QLocalSocket::ConnectedState) {
        closed = true;
        break;
      }
      const auto left = left_until(answered_by);
      if (left.count() <= 0) break;
      // A wait that fails while still connected is a timeout, which the next round detects. It
      // counts as closed only if the connection is gone and no bytes are left to read.
      if (!socket.waitForReadyRead(static_cast<int>(left.count())) && socket.bytesAvailable() == 0 &&
          socket.state() != QLocalSocket::ConnectedState) {
        closed = true;
        break;
      }
    }
    if (answer == launch_acknowledgement()) {
      // An instance of an earlier version acts on a launch as it acknowledges it.
      socket.abort();
      return {ForwardResult::Kind::Acknowledged, peer->pid};
    }
    if (answer == launch_ready()) {
      const bool confirmed_sent = send(launch_confirmation());
      socket.abort();
      if (!confirmed_sent) return no_answer;
      return {ForwardResult::Kind::Acknowledged, peer->pid};
    }
    socket.abort();
    // Closed means that the listener hung up without a single byte. A partial or unknown answer
    // counts as no answer, even if the connection then closed.
    if (closed && answer.isEmpty()) return {ForwardResult::Kind::Closed, peer->pid};
    return no_answer;
  }
  return {ForwardResult::Kind::NoInstance, 0};
}

}  // namespace zavo
