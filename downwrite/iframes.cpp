#include "downwrite/iframes.h"

#include "downwrite/dummy.h"

#include <re2/re2.h>

namespace downwrite {

namespace {

// Unicode word characters (RE2's \w is ASCII only).
#define DW_WORD "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}"

const RE2& youtube_pattern() {
  static const RE2 re("(?:www\\.youtube\\.com|www\\.youtube-nocookie\\.com)/embed/([" DW_WORD "-]+)");
  return re;
}

const RE2& instagram_pattern() {
  static const RE2 re("www\\.instagram\\.com/p/([" DW_WORD "-]+)/embed");
  return re;
}

const RE2& vk_pattern() {
  static const RE2 re("vk\\.com/video_ext\\.php\\?oid=(-?\\p{Nd}+)&id=(\\p{Nd}+)&hash=(.*)");
  return re;
}

#undef DW_WORD

}  // namespace

std::optional<std::string> embed_preview(std::string_view src) {
  std::string id;
  std::string video;
  if (RE2::PartialMatch(src, youtube_pattern(), &id)) {
    return "[![Embedded YouTube video](https://img.youtube.com/vi/" + id +
           "/0.jpg)](https://www.youtube.com/watch?v=" + id + ")";
  }
  if (RE2::PartialMatch(src, instagram_pattern(), &id)) {
    return "[![Embedded Instagram post](https://www.instagram.com/p/" + id +
           "/media/?size=m)](https://www.instagram.com/p/" + id + "/embed/)";
  }
  if (RE2::PartialMatch(src, vk_pattern(), &id, &video)) {
    return "[![Embedded VK video](https://st.vk.com/images/icons/video_empty_2x.png)](https://vk.com/video" +
           id + "_" + video + ")";
  }
  return std::nullopt;
}

void IframeHandler::handle(const Node& node, StructuredPrinter& printer) {
  printer.append_str("\n\n");
  // Without an address the frame still shows, empty.
  auto src = get_tag_attr(node, "src");
  std::optional<std::string> preview = src ? embed_preview(*src) : std::nullopt;
  if (preview) {
    printer.append_str(*preview);
  } else {
    IdentityHandler().handle(node, printer);
  }
}

}  // namespace downwrite
