#pragma once
// Native objects that pages hold by number (rid): images and menus. Each belongs to the window
// whose page made it; only that window's pages can use or close it. Event-loop thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <QImage>

#include "host/linux/native_menu.hpp"

namespace zavo {

using PageResource = std::variant<std::shared_ptr<const QImage>, std::shared_ptr<const NativeMenu>>;

class ResourceTable {
 public:
  std::uint32_t next_rid() { return next_++; }
  void add(std::uint32_t rid, std::string owner, PageResource resource) {
    entries_[rid] = Entry{std::move(owner), std::move(resource)};
  }

  template <class T>
  std::shared_ptr<const T> get(std::uint64_t rid, const std::string& owner) const {
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.owner != owner) return nullptr;
    auto* value = std::get_if<std::shared_ptr<const T>>(&it->second.resource);
    return value == nullptr ? nullptr : *value;
  }

  // False when the window holds no resource of that number.
  bool close(std::uint64_t rid, const std::string& owner) {
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.owner != owner) return false;
    entries_.erase(it);
    return true;
  }

  // A window's page went away: its resources go too.
  void close_all(const std::string& owner) {
    std::erase_if(entries_, [&owner](const auto& e) { return e.second.owner == owner; });
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string owner;
    PageResource resource;
  };
  std::uint32_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace zavo
