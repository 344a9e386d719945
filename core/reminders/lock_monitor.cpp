#include "core/reminders/lock_monitor.hpp"

#include "core/base/log.hpp"

namespace zavo {

namespace {

void action_line(const char* event, const char* action) {
  log_out(std::string("系统") + event + "，" + action + "计时");
}

}  // namespace

std::string display_state_name(DisplayState state) {
  switch (state.value) {
    case DisplayState::kOff: return "Off";
    case DisplayState::kOn: return "On";
    case DisplayState::kDim: return "Dim";
    default: return "Unknown(" + std::to_string(state.value) + ")";
  }
}

void LockMonitor::lock_changed(LockSignal source, bool locked) {
  (source == LockSignal::SessionManager ? manager_locked_ : screen_saver_active_).exchange(locked);
  const bool session = manager_locked_.load() || screen_saver_active_.load();
  if (session_locked_.load() == session) return;
  if (session) {
    log_out("[事件] 系统已锁定");
    session_locked_.exchange(true);
    state_.set_locked(session_locked_.load() || display_off_.load());
    action_line("锁屏", "停止");
  } else {
    log_out("[事件] 系统已解锁");
    session_locked_.exchange(false);
    state_.set_locked(session_locked_.load() || display_off_.load());
    action_line("解锁", "开始");
  }
}

void LockMonitor::display_changed(DisplayState state) {
  log_out("handle_power_setting: " + display_state_name(state));
  switch (state.value) {
    case DisplayState::kOff:
      log_out("[事件] 显示器已关闭");
      set_display_off(true);
      break;
    case DisplayState::kOn:
      log_out("[事件] 显示器已打开");
      set_display_off(false);
      break;
    case DisplayState::kDim:
      log_out("[事件] 显示器变暗");
      break;
    default:
      log_out("[事件] 未知状态: " + std::to_string(state.value));
  }
}

void LockMonitor::set_display_off(bool off) {
  display_off_.exchange(off);
  const bool session = session_locked_.load();
  state_.set_locked(session || display_off_.load());
  if (off) {
    action_line("显示器关闭", "停止");
  } else {
    action_line("显示器打开", "开始");
  }
}

void lock_monitor_thread_main(SessionSource& source, LockMonitor& monitor) {
  auto result = source.run(monitor);
  if (!result) log_out("注册会话通知失败: " + result.error());
}

}  // namespace zavo
