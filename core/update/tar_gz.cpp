/*
 * Finds one named regular file in a gzip-compressed tar archive and writes its contents to a
 * descriptor. GzipReader turns the compressed file into exact pieces, and extract_tar_gz_member
 * walks the 512-byte tar blocks: a header, then the member's data padded to whole blocks. Since a
 * gzip stream cannot be skipped through, the data of unwanted members is decompressed and dropped.
 * Long names arrive in a header of their own and are held until the next member.
 */
#include "core/update/tar_gz.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace zavo {
namespace {

// A gzip stream read in exact pieces.
class GzipReader {
 public:
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  explicit GzipReader(int fd) : fd_(fd) { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipReader() {
    if (ok_) inflateEnd(&z_);
  }
  // zlib's internal state belongs to this one z_stream, and a copy would also release it twice.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills `out` completely; false at the end of the stream or on an error (see error()).
  bool read(unsigned char* out, std::size_t size) {
    if (!ok_) {
      error_ = "cannot start decompression";
      return false;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0) {
      // The stream had ended before this call, so nothing is missing from a piece. error_ stays
      // empty, which is how ended_cleanly() tells this case from a failure.
      if (ended_) return false;
      if (z_.avail_in == 0) {
        ssize_t n;
        do {
          n = ::pread(fd_, input_.data(), input_.size(), offset_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
          error_ = n < 0 ? "cannot read the archive: " + std::string(std::strerror(errno)) : "the archive is truncated";
          return false;
        }
        // Reading by position from 0 makes the result independent of the descriptor's own offset
        // and leaves that offset unchanged.
        offset_ += n;
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // The stream ended inside the requested piece, so a tar block is incomplete.
        if (z_.avail_out > 0) {
          error_ = "the archive is truncated";
          return false;
        }
      } else if (rc != Z_OK) {
        error_ = std::string("the archive is damaged (") + (z_.msg ? z_.msg : "inflate failed") + ")";
        return false;
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }
  // The compressed stream ended where a piece began.
  bool ended_cleanly() const { return ended_ && error_.empty(); }

 private:
  int fd_;
  off_t offset_ = 0;
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
  std::array<unsigned char, 1 << 16> input_{};
  std::string error_;
};

// Reads a number padded with spaces or zero bytes: "00000001750" gives 1000. A blank field gives
// 0, and any other character, such as the digit 8, gives nullopt.
std::optional<std::uint64_t> octal(const unsigned char* field, std::size_t size) {
  // Base-256 sizes (the high bit set) are for members above 8 GiB: far beyond any limit here.
  if (field[0] & 0x80) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && (field[i] == ' ' || field[i] == 0)) ++i;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  for (; i < size; ++i)
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  return value;
}

// A name that fills its field has no closing zero byte, so the field's size limits the search.
std::string field_text(const unsigned char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Lets "./zavo" match "zavo". A lone "/" is kept.
std::string normalize(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();  // a folder's name
  return path;
}

// "path" of a pax extended header ("<len> path=<value>\n" records).
std::optional<std::string> pax_path(const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const auto space = data.find(' ', at);
    if (space == std::string::npos) break;
    const std::size_t length = std::strtoull(data.c_str() + at, nullptr, 10);
    if (length == 0 || at + length > data.size()) break;
    // The length counts the whole record, including its own digits, the space and the newline. In
    // "13 path=zavo\n" the space is at 2, so 13 - 2 - 2 = 9 characters are taken from 3 on:
    // "path=zavo".
    const std::string record = data.substr(space + 1, at + length - space - 2);  // without the newline
    if (record.starts_with("path=")) return record.substr(5);
    at += length;
  }
  return std::nullopt;
}

}  // namespace

// Writes at the current offset of `fd`. After an error, bytes already written stay there, so the
// caller has to discard the file, as install_executable does.
std::expected<void, std::string> extract_tar_gz_member(int archive_fd, std::string_view name, int fd,
                                                       std::uint64_t max_bytes) {
  GzipReader gz(archive_fd);
  const auto damaged = [&] { return std::unexpected("the update package is not a valid archive: " + gz.error()); };
  std::vector<unsigned char> block(512);
  std::optional<std::string> next_name;  // from a GNU long-name or pax record

  const auto read_data = [&](std::uint64_t size, std::string* keep) -> bool {
    std::vector<unsigned char> buffer(512);
    // A size of 1000 is rounded up to 1024, which makes two blocks. `keep` receives 512 and then
    // 488 bytes, without the padding.
    for (std::uint64_t left = (size + 511) / 512 * 512; left > 0; left -= 512) {
      if (!gz.read(buffer.data(), 512)) return false;
      if (keep && keep->size() < size)
        keep->append(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(std::min<std::uint64_t>(512, size - keep->size())));
    }
    return true;
  };

  // The whole archive is read: a second member of the name would make it ambiguous.
  bool found = false;
  for (;;) {
    if (!gz.read(block.data(), 512)) {
      if (gz.ended_cleanly()) break;  // no end-of-archive blocks
      return damaged();
    }
    if (std::all_of(block.begin(), block.end(), [](unsigned char c) { return c == 0; })) break;
    // The size is checked before anything else is used, because it decides where the next header
    // begins.
    auto size = octal(&block[124], 12);
    if (!size) return std::unexpected(std::string("the update package is not a valid archive: bad member size"));
    const char type = static_cast<char>(block[156]);
    std::string path = field_text(&block[0], 100);
    if (std::memcmp(&block[257], "ustar", 5) == 0) {
      const std::string prefix = field_text(&block[345], 155);
      if (!prefix.empty()) path = prefix + "/" + path;
    }
    if (type == 'L' || type == 'x') {
      // These records are collected in memory, so their size is limited before they are read.
      if (*size > 65536)
        return std::unexpected(std::string("the update package is not a valid archive: oversized header"));
      std::string data;
      if (!read_data(*size, &data)) return damaged();
      if (type == 'L') {
        next_name = field_text(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      } else if (auto p = pax_path(data)) {
        next_name = *p;
      }
      continue;
    }
    // The stored name replaces the header's own, shortened one and is cleared at once, so that it
    // cannot stick to the member after this one.
    if (next_name) path = *std::exchange(next_name, std::nullopt);
    if (type == 'g' || normalize(path) != name) {
      if (!read_data(*size, nullptr)) return damaged();
      continue;
    }
    // Checked before writing, so a second match adds no bytes to the output before the call fails.
    if (found) return std::unexpected("the update package holds more than one " + std::string(name));
    // Type '0' and the older zero byte both mark a regular file. Links and folders of this name
    // are refused because their header is not followed by a program's contents.
    if (type != '0' && type != '\0')
      return std::unexpected("the update package's " + std::string(name) + " is not a regular file");
    if (*size > max_bytes)
      return std::unexpected("the update package's " + std::string(name) + " is larger than the limit of " +
                             std::to_string(max_bytes) + " bytes");
    std::vector<unsigned char> buffer(1 << 16);
    for (std::uint64_t left = *size; left > 0;) {
      // Member data is padded to whole blocks; the padding is read with the last piece.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
      // Rounding up cannot overrun the buffer, as 65536 is a multiple of 512. For 70000 bytes the
      // pieces are 65536 and 4464, the second read as 4608 with its padding.
      if (!gz.read(buffer.data(), (n + 511) / 512 * 512)) return damaged();
      // write may take fewer bytes than offered, so the rest is offered again until the piece is
      // complete.
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, buffer.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected("cannot write the new executable: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(w);
      }
      left -= n;
    }
    found = true;
  }
  if (!found) return std::unexpected("the update package holds no " + std::string(name));
  return {};
}

}  // namespace zavo
