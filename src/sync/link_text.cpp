// Text helpers shared by link rewriting on pull and link restoration on push.
#include "sync/link_text.h"

#include "markdown/dialect.h"
#include "markdown/text_util.h"
#include "provider/urls.h"
#include "records/utf8.h"
#include "sync/markup_lines.h"

namespace velmora::link_text {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::string replace_matches(
    std::string_view text, const RE2& re,
    const std::function<std::string(const std::vector<std::string_view>&)>& replace) {
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
  std::vector<std::string_view> views(static_cast<std::size_t>(groups));
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups)) {
    for (std::size_t g = 0; g < match.size(); ++g) {
      views[g] = match[g].data() == nullptr ? std::string_view()
                                            : std::string_view(match[g].data(), match[g].size());
    }
    const std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
    const std::size_t end = start + match[0].size();
    out.append(text.substr(pos, start - pos));
    out += replace(views);
    if (end == start) {  // an empty match moves on by one byte
      if (start < text.size()) out += text[start];
      pos = start + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string rewrite_fence_parameters(
    std::string_view markdown, const std::function<bool(std::string_view header)>& opens,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view value)>& rewrite) {
  const std::vector<std::string_view> lines = split_lines(markdown);
  // A fence written in a code block is text.
  const std::vector<std::pair<std::size_t, std::size_t>> code = code_ranges(markdown);
  std::size_t next_code = 0;
  auto in_code = [&](std::string_view line) {
    const std::size_t at = static_cast<std::size_t>(line.data() - markdown.data());
    while (next_code < code.size() && code[next_code].second < at) ++next_code;
    return next_code < code.size() && code[next_code].first <= at;
  };
  std::string out;
  out.reserve(markdown.size() + 64);
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i++];
    out.append(line).push_back('\n');
    // A fence that holds one of its kind opens with more colons.
    const std::optional<dialect::MacroFenceHeader> opening = dialect::parse_macro_fence_header(text::trim(line));
    if (!opening || in_code(line) || !opens(opening->header)) continue;
    const std::string close(opening->run, ':');
    while (i < lines.size()) {
      std::string_view param = lines[i++];
      const std::string_view t = text::trim(param);
      if (t == close || t == "---") {
        out.append(param).push_back('\n');
        break;
      }
      const std::size_t colon = param.find(':');
      std::optional<std::string> rewritten;
      if (colon != std::string_view::npos) {
        rewritten = rewrite(text::trim_end(param.substr(0, colon)), text::trim(param.substr(colon + 1)));
      }
      out.append(rewritten ? std::string_view(*rewritten) : param).push_back('\n');
    }
  }
  if ((markdown.empty() || markdown.back() != '\n') && !out.empty()) out.pop_back();
  return out;
}

std::optional<TypedPageValue> typed_page_value(std::string_view value) {
  if (value.starts_with("!page-link ")) return TypedPageValue{dialect::kTypedPageLink, text::trim(value.substr(11))};
  if (value.starts_with("!page ")) return TypedPageValue{dialect::kTypedPage, text::trim(value.substr(6))};
  return std::nullopt;
}

std::string relative_link(const std::filesystem::path& base_dir,
                          const std::filesystem::path& target) {
  std::filesystem::path rel = target.lexically_relative(base_dir);
  if (rel.empty()) rel = target;
  std::string text;
  for (const auto& part : rel) {
    const std::string piece = part.string();
    if (piece.empty()) continue;
    if (!text.empty() && text.back() != '/') text += '/';
    text += piece;
  }
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return replace_invalid_utf8(text);
}

std::optional<PageAddress> page_address(std::string_view href) {
  static const RE2 page_path(R"re(([^#?\s]*/pages/([0-9]+))(?:[/?][^#]*)?(#.*)?)re");
  static const RE2 viewpage(R"re(([^#?\s]*viewpage\.action\?pageId=([0-9]+))(?:&[^#]*)?(#.*)?)re");
  PageAddress a;
  if (!RE2::FullMatch(href, page_path, &a.prefix, &a.content_id, &a.fragment) &&
      !RE2::FullMatch(href, viewpage, &a.prefix, &a.content_id, &a.fragment)) {
    return std::nullopt;
  }
  return a;
}

std::optional<AttachmentAddress> attachment_address(std::string_view href) {
  static const RE2 download(R"re([^#?\s]*download/attachments/[^/#?]+/([^/#?]+)(?:\?[^#]*)?(#.*)?)re");
  AttachmentAddress a;
  if (!RE2::FullMatch(href, download, &a.file_name, &a.fragment)) return std::nullopt;
  return a;
}

}  // namespace velmora::link_text
