#include "sync/transliteration.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utrans.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "records/utf8.h"

namespace velmora {

namespace {

// ICU's names carry its version ("utrans_openU_72"), as its headers spell
// them; so does the library's file name.
#define VM_SPELT(name) VM_SPELT_EXPANDED(name)
#define VM_SPELT_EXPANDED(name) #name

// Cyrillic first by the BGN romanisation, which spells ж, ч, ш, щ, х and ц
// with two letters as the names pull gave before did ("otchet", not
// "otcet"); every other script by ICU's general one.
constexpr char16_t kTransformId[] = u"Russian-Latin/BGN; Any-Latin; Latin-ASCII";

// The transliterator's library is loaded, and the transform built, the first
// time a title needs it: mapping the library at start-up would cost every
// run its relocations, and most titles are ASCII. Absent when the library
// or ICU's data is missing: the run then stays as it is, so its characters
// read as separators, as characters without a spelling do.
struct Romaniser {
  decltype(&utrans_transUChars) transliterate = nullptr;
  UTransliterator* transform = nullptr;
};

Romaniser load_romaniser() {
  Romaniser romaniser;
  void* library = ::dlopen("libicui18n.so." VM_SPELT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return romaniser;
  const auto open = reinterpret_cast<decltype(&utrans_openU)>(::dlsym(library, VM_SPELT(utrans_openU)));
  const auto transliterate =
      reinterpret_cast<decltype(&utrans_transUChars)>(::dlsym(library, VM_SPELT(utrans_transUChars)));
  if (open == nullptr || transliterate == nullptr) return romaniser;
  UErrorCode status = U_ZERO_ERROR;
  UParseError error{};
  UTransliterator* transform = open(reinterpret_cast<const UChar*>(kTransformId), -1, UTRANS_FORWARD, nullptr, 0,
                                    &error, &status);
  if (U_FAILURE(status) || transform == nullptr) return romaniser;
  romaniser.transliterate = transliterate;
  romaniser.transform = transform;
  return romaniser;
}

const Romaniser& romaniser() {
  static const Romaniser loaded = load_romaniser();
  return loaded;
}

// ICU promises no more than one thread in a transliterator at a time.
std::mutex g_transform_mutex;

std::vector<UChar> utf16(std::string_view text) {
  std::vector<UChar> out(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// `text` through the transform; as it was when it cannot be.
std::vector<UChar> transliterated(std::vector<UChar> text) {
  const Romaniser& r = romaniser();
  if (r.transform == nullptr || text.empty()) return text;
  // Romanised text is longer than its script's (a Han character takes up
  // to seven letters and a space); a result that does not fit is done
  // again in a buffer of its length.
  std::size_t capacity = text.size() * 8 + 8;
  for (;;) {
    std::vector<UChar> buffer(text);
    buffer.resize(capacity);
    auto length = static_cast<int32_t>(text.size());
    int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    {
      std::lock_guard lock(g_transform_mutex);
      r.transliterate(r.transform, buffer.data(), &length, static_cast<int32_t>(capacity), 0, &limit, &status);
    }
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && static_cast<std::size_t>(length) > capacity)) {
      capacity = std::max(capacity * 2, static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) return text;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
  }
}

}  // namespace

std::string romanised(std::string_view run) {
  const std::vector<UChar> text = transliterated(utf16(run));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, text.size(), c);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) continue;
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace velmora
