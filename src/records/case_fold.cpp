#include "records/case_fold.h"

#include <unicode/uchar.h>

#include "records/utf8.h"

namespace velmora {

namespace {

char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  const auto lead = static_cast<unsigned char>(s[at]);
  char32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out.push_back(text[i++]);
      continue;
    }
    const UChar32 folded = u_foldCase(static_cast<UChar32>(decode(text, i, len)), U_FOLD_CASE_DEFAULT);
    append_utf8(out, static_cast<char32_t>(folded));
    i += len;
  }
  return out;
}

}  // namespace velmora
