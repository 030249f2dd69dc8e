#include "sync/fault_point.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace velmora {

namespace {

std::mutex g_mutex;
std::function<void(std::string_view)> g_hook;
std::map<std::string, unsigned long, std::less<>> g_counts;

}  // namespace

void fault_point(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  if (hook) hook(step);
  const char* wanted = std::getenv("VELMORA_FAULT_AT");
  if (wanted == nullptr || *wanted == '\0') return;
  std::string_view target = wanted;
  unsigned long nth = 1;
  if (auto hash = target.find('#'); hash != std::string_view::npos) {
    nth = std::strtoul(std::string(target.substr(hash + 1)).c_str(), nullptr, 10);
    target = target.substr(0, hash);
  }
  if (target != step) return;
  unsigned long seen = 0;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_counts.find(step);
    if (it == g_counts.end()) it = g_counts.emplace(std::string(step), 0).first;
    seen = ++it->second;
  }
  if (seen == nth) std::raise(SIGKILL);
}

void set_fault_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
}

}  // namespace velmora
