#pragma once
// One running instance per user session. The first process takes an exclusive lock on
// "<runtime dir>/com.zavo.app-sim" and listens on the local socket "<runtime dir>/com.zavo.app-sic";
// a later process finds the lock taken, sends its argument list and working directory to the
// socket and ends once the launch is handed over: the running instance says it is ready to take
// it, the later process confirms, and only then does the instance act on it. A launch given up
// (no answer in time) is never confirmed, so an instance that was stalled and runs again drops
// it. Without an answer the later process runs in its place when the lock comes free (the holder
// was going away), and otherwise ends with an error that names the instance that does not answer. The runtime dir is
// $XDG_RUNTIME_DIR (a private folder of the user); without it, "<temp>/com.zavo.app-<uid>", which must be the user's
// own folder with mode 0700.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace zavo {

struct SingleInstanceNames {
  QString lock_path;
  QString socket_path;
  uid_t user = ::getuid();  // the only user whose processes are talked to over the socket
};

// The folder of the lock and the socket: `xdg_runtime_dir` when it names a folder; otherwise
// "<temp_dir>/com.zavo.app-<uid>", created with mode 0700 when missing. That fallback must be a
// folder (not a link) owned by `uid` that nobody else may enter or write; else the error says why
// and start-up stops, since another user could otherwise take our place.
std::expected<QString, std::string> private_runtime_dir(const QString& xdg_runtime_dir, const QString& temp_dir,
                                                        uid_t uid);

// Names built from the identifier inside the user's runtime folder, or why there is none.
std::expected<SingleInstanceNames, std::string> single_instance_names(const QString& identifier);

struct ForwardedLaunch {
  QStringList args;  // program path first
  QString working_dir;
  // The sender confirms the handover before the instance acts on the launch. Launches of earlier
  // versions lack it and are acted on as soon as they are read.
  bool confirmed_handover = false;
};

// Wire form of a forwarded launch, and its reader (nothing for a short or malformed message).
// `size`, when given, gets the number of bytes the message takes.
QByteArray encode_launch(const ForwardedLaunch& launch);
std::optional<ForwardedLaunch> decode_launch(const QByteArray& bytes, bool* complete, qsizetype* size = nullptr);
// What the running instance answers once it has taken a whole launch and acts on it at once.
QByteArray launch_acknowledgement();
// What it answers to a launch with a confirmed handover, and the sender's confirmation.
QByteArray launch_ready();
QByteArray launch_confirmation();

// How a forward ended.
struct ForwardResult {
  enum class Kind {
    Acknowledged,    // the running instance took the launch
    NoInstance,      // nothing listens on the socket
    NoAnswer,        // no answer in time: the launch was withdrawn, and is not acted on
    Closed,          // the listener read the launch and closed the connection without a word
    ForeignListener  // the socket is served by another user: nothing was sent
  };
  Kind kind = Kind::NoInstance;
  pid_t listener = 0;  // the process that serves the socket, when one was reached
};

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kConnectAttempts = 40;
  static constexpr std::chrono::milliseconds kConnectInterval{25};
  static constexpr std::chrono::milliseconds kSendTimeout{10000};
  // How long a forward waits for the running instance's acknowledgement, and then for the lock
  // of an instance that did not answer (one being torn down lets go of it within this time).
  static constexpr std::chrono::milliseconds kAnswerTimeout{5000};
  static constexpr std::chrono::milliseconds kTakeOverWait{10000};
  static constexpr std::chrono::milliseconds kLockPollInterval{100};

  explicit SingleInstance(SingleInstanceNames names, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first: it holds the lock and listens. False when another
  // instance holds the lock; the caller then forwards and ends.
  bool acquire();
  // acquire(), tried again until it holds the lock or `wait` has passed.
  bool acquire_within(std::chrono::milliseconds wait);
  // Sends the launch to the running instance: up to 40 connection attempts 25 ms apart, then the
  // data within 10,000 ms, only to a listener of this user (its socket's peer credentials), and
  // waits up to `answer_timeout` for its answer; the launch is handed over (Acknowledged) once the
  // confirmation is sent.
  ForwardResult forward(const ForwardedLaunch& launch, std::chrono::milliseconds answer_timeout = kAnswerTimeout) const;

 signals:
  // On the event-loop thread.
  void secondInstance(const QStringList& args, const QString& working_dir);

 private:
  void on_new_connection();

  SingleInstanceNames names_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace zavo
