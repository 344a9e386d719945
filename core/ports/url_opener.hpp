#pragma once
// Opens an address with the system's default handler (the user's browser for http and https).
#include <string>

namespace zavo {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // True once the system's handler has been asked to open `url`; false when none takes it.
  // Callable from any thread.
  virtual bool open_url(const std::string& url) = 0;
};

}  // namespace zavo
