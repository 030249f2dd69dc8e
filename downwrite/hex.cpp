#include "downwrite/hex.h"

#include <cstring>

namespace downwrite {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int digit_value(char c, bool hex) {
  if (hex) return hex_digit_value(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

std::size_t percent_decode_in_place(char* text, std::size_t size) {
  // Most text holds no "%": one scan for it, and nothing moves.
  const void* first = std::memchr(text, '%', size);
  if (first == nullptr) return size;
  std::size_t read = static_cast<std::size_t>(static_cast<const char*>(first) - text), write = read;
  while (read < size) {
    // text[read] is a "%".
    const int hi = read + 2 < size ? hex_digit_value(text[read + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit_value(text[read + 2]) : -1;
    if (lo >= 0) {
      text[write++] = static_cast<char>(hi * 16 + lo);
      read += 3;
    } else {
      text[write++] = '%';
      ++read;
    }
    // The text up to the next "%" as it is.
    const void* next = std::memchr(text + read, '%', size - read);
    const std::size_t run_end = next == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(next) - text);
    std::memmove(text + write, text + read, run_end - read);
    write += run_end - read;
    read = run_end;
  }
  return write;
}

std::string percent_decode(std::string_view text) {
  std::string out(text);
  out.resize(percent_decode_in_place(out.data(), out.size()));
  return out;
}

}  // namespace downwrite
