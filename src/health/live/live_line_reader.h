#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Checks a byte stream for UTF-8 validity as it arrives, chunk by chunk.
class Utf8StreamCheck {
 public:
  // False from the first invalid byte on.
  bool feed(std::string_view bytes);
  // Whether the stream may end here (no sequence left open).
  bool complete() const { return valid_ && pending_ == 0; }
  void reset() { *this = Utf8StreamCheck(); }

 private:
  bool valid_ = true;
  int pending_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

// Splits standard output into lines (line feed, then one carriage return removed). A line is
// kept up to one byte more than `max_line_bytes`; the rest of a longer line is dropped as it
// comes, so a line without end costs no more memory than that. A line that is not UTF-8 is
// handed on with each invalid sequence replaced by U+FFFD: the kernel cuts process names at 15
// bytes, often inside a character, and such a line is still a reading.
class LiveLineReader {
 public:
  enum class LineKind { text, too_long };
  // Returns false to stop reading.
  using LineHandler = std::function<bool(LineKind kind, std::string_view line)>;

  explicit LiveLineReader(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Feeds output bytes; calls `on_line` for every line completed. False when a handler asked to
  // stop.
  bool feed(std::string_view bytes, const LineHandler& on_line);
  // At end of output: the last line if it had no line feed. False when the handler asked to stop.
  bool finish(const LineHandler& on_line);
  // Bytes of the line begun but not yet ended (counting no further once it is too long).
  std::size_t open_line_bytes() const { return line_.size(); }

 private:
  bool deliver(const LineHandler& on_line);

  std::size_t max_line_bytes_;
  std::string line_;
  bool overlong_ = false;
  // Of the line being read.
  Utf8StreamCheck utf8_;
  std::string repaired_;
};

}  // namespace corvane
