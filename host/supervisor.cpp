#include "host/supervisor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/app/posix_system_info.hpp"
#include "core/base/log.hpp"

namespace zavo {

// $1: the executable; the rest: the program's arguments. `wait` returns early when a trapped
// signal arrives; the loop waits again while the program still runs. A status above 128 is an end
// by signal 128 + n (the program itself never exits with such a status).
const char* const kSupervisorScript = R"sh(exe=$1
shift
child=
stop=
pass_on() { stop=1; [ -n "$child" ] && kill "-$1" "$child" 2>/dev/null; }
trap 'pass_on TERM' TERM
trap 'pass_on INT' INT
trap 'pass_on HUP' HUP
recent=
while :; do
  ZAVO_SUPERVISED=1 "$exe" "$@" &
  child=$!
  while :; do
    wait "$child" 2>/dev/null
    status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  child=
  if [ -n "$stop" ] || [ "$status" -le 128 ]; then exit "$status"; fi
  sig=$((status - 128))
  case $sig in 1|2|15) exit "$status" ;; esac
  now=$(date +%s)
  kept=
  count=0
  for t in $recent; do
    if [ $((now - t)) -lt 60 ]; then kept="$kept $t"; count=$((count + 1)); fi
  done
  if [ "$count" -ge 3 ]; then
    echo "zavo: the program ended on signal $sig after $count restarts within a minute; it is not started again" >&2
    exit "$status"
  fi
  recent="$kept $now"
  count=$((count + 1))
  echo "zavo: the program ended on signal $sig; starting it again (restart $count of at most 3 within a minute)" >&2
  silent=
  for arg in "$@"; do [ "$arg" = --silent ] && silent=1; done
  [ -n "$silent" ] || set -- "$@" --silent
done
)sh";

std::vector<std::string> supervisor_argv(const std::string& executable, const std::vector<std::string>& args) {
  // sh -c SCRIPT NAME ARGS...: NAME becomes $0 (and the parent's name in the process list).
  std::vector<std::string> argv{"zavo-supervisor", "-c", kSupervisorScript, "zavo-supervisor", executable};
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
  return argv;
}

void run_supervised(int argc, char** argv) {
  if (const char* marker = std::getenv(kSupervisedEnv); marker != nullptr && *marker != '\0') return;
  auto program = startup_executable_path();
  if (!program) {
    log_err("zavo: running without a supervising parent: " + program.error());
    return;
  }
  const std::vector<std::string> args =
      supervisor_argv(program->string(), std::vector<std::string>(argv, argv + argc));
  std::vector<char*> out;
  for (const auto& arg : args) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  ::execv("/bin/sh", out.data());
  log_err(std::string("zavo: running without a supervising parent: /bin/sh: ") + std::strerror(errno));
}

}  // namespace zavo
