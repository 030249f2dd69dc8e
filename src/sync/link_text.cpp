// Text helpers shared by link rewriting on pull and link restoration on push.
#include "sync/link_text.h"

#include "markdown/dialect.h"
#include "markdown/text_util.h"
#include "provider/urls.h"
#include "records/utf8.h"
#include "sync/markup_lines.h"

#include <algorithm>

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
  // Without a "\r" every line passes as it is written: the text between
  // the lines rewritten is copied in runs, and only the lines that hold
  // ":::" are looked at outside a fence's parameters. Otherwise each line
  // goes with "\n" after it.
  const bool as_written = markdown.find('\r') == std::string_view::npos;
  std::string out;
  out.reserve(markdown.size() + 64);
  std::size_t pos = 0, copied = 0;
  // The lines as split_lines() gives them, read one at a time from `pos`.
  const auto next_line = [&](std::string_view& line) {
    if (pos >= markdown.size()) return false;
    std::size_t end = markdown.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? markdown.size() : end + 1;
    if (end == std::string_view::npos) end = markdown.size();
    line = markdown.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    return true;
  };
  const auto pass = [&](std::string_view line) {
    if (!as_written) out.append(line).push_back('\n');
  };
  const auto replace = [&](std::string_view line, std::string_view with) {
    if (!as_written) {
      out.append(with).push_back('\n');
      return;
    }
    const std::size_t begin = static_cast<std::size_t>(line.data() - markdown.data());
    out.append(markdown.substr(copied, begin - copied)).append(with);
    copied = begin + line.size();
  };
  // The next line that may open a fence: one holding ":::".
  const auto next_candidate = [&](std::string_view& line) {
    if (!as_written) return next_line(line);
    const std::size_t at = pos < markdown.size() ? markdown.find(":::", pos) : std::string_view::npos;
    if (at == std::string_view::npos) return false;
    const std::size_t before = markdown.rfind('\n', at);
    pos = before == std::string_view::npos ? 0 : before + 1;
    return next_line(line);
  };
  // A fence written in a code block is text. Where code blocks stand is
  // worked out for the first line that opens a fence: most bodies have none.
  // An opening line starts with no inline code span.
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> code;
  std::size_t next_code = 0;
  auto in_code = [&](std::string_view line) {
    if (!code) code = code_block_ranges(markdown);
    const std::size_t at = static_cast<std::size_t>(line.data() - markdown.data());
    while (next_code < code->size() && (*code)[next_code].second < at) ++next_code;
    return next_code < code->size() && (*code)[next_code].first <= at;
  };
  std::string_view line;
  while (next_candidate(line)) {
    pass(line);
    if (line.find(":::") == std::string_view::npos) continue;
    // A fence that holds one of its kind opens with more colons.
    const std::optional<dialect::MacroFenceHeader> opening = dialect::parse_macro_fence_header(text::trim(line));
    if (!opening || in_code(line) || !opens(opening->header)) continue;
    const std::string close(opening->run, ':');
    std::string_view param;
    while (next_line(param)) {
      const std::string_view t = text::trim(param);
      if (t == close || t == "---") {
        pass(param);
        break;
      }
      const std::size_t colon = param.find(':');
      std::optional<std::string> rewritten;
      if (colon != std::string_view::npos) {
        rewritten = rewrite(text::trim_end(param.substr(0, colon)), text::trim(param.substr(colon + 1)));
      }
      if (rewritten) {
        replace(param, *rewritten);
      } else {
        pass(param);
      }
    }
  }
  if (as_written) {
    out.append(markdown.substr(copied));
    return out;
  }
  if ((markdown.empty() || markdown.back() != '\n') && !out.empty()) out.pop_back();
  return out;
}

std::optional<TypedPageValue> typed_page_value(std::string_view value) {
  if (value.starts_with("!page-link ")) return TypedPageValue{dialect::kTypedPageLink, text::trim(value.substr(11))};
  if (value.starts_with("!page ")) return TypedPageValue{dialect::kTypedPage, text::trim(value.substr(6))};
  return std::nullopt;
}

namespace {

// Each component of `path` as `visit` takes them, until it returns false;
// false then.
template <typename Visit>
bool each_component(std::string_view path, Visit visit) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (!visit(path.substr(i, end - i))) return false;
    i = end + 1;
  }
  return true;
}

// A path of names alone: no empty, "." or ".." component, so its text is
// its components with "/" between them, after one "/" when it is absolute.
bool plain_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view name = path.substr(0, end);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == path.size()) return true;
    path.remove_prefix(end + 1);
  }
}

// Appends the link text of a path: "/" for "\\", U+FFFD for bytes of no
// UTF-8 character.
void append_link_text(std::string& out, std::string_view path) {
  const std::size_t from = out.size();
  append_replacing_invalid_utf8(out, path);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\\', '/');
}

std::string link_text_of(std::string_view path) {
  std::string text;
  append_link_text(text, path);
  return text;
}

// The same for any paths, component by component.
std::string relative_link_of_components(const std::filesystem::path& base_dir, const std::filesystem::path& target) {
  std::filesystem::path rel = target.lexically_relative(base_dir);
  if (rel.empty()) rel = target;
  std::string text;
  for (const auto& part : rel) {
    const std::string piece = part.string();
    if (piece.empty()) continue;
    if (!text.empty() && text.back() != '/') text += '/';
    text += piece;
  }
  return link_text_of(text);
}

}  // namespace

std::string relative_link(std::string_view base_dir, std::string_view target) {
  const bool absolute = !base_dir.empty() && base_dir.front() == '/';
  if (base_dir.size() <= (absolute ? 1u : 0u) || target.empty() || target.back() == '/' ||
      absolute != (target.front() == '/'))
    return relative_link_of_components(base_dir, target);
  // One walk over the base's components: each must be a name; those the
  // target begins with too go, each of the others is a "..", followed by
  // the target's components from where they part.
  std::size_t at = absolute ? 1 : 0;
  std::size_t rest = at;  // where the target's own components begin
  std::size_t ups = 0;
  bool shared = true;
  for (;;) {
    std::size_t end = base_dir.find('/', at);
    if (end == std::string_view::npos) end = base_dir.size();
    const std::string_view name = base_dir.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return relative_link_of_components(base_dir, target);
    if (shared) {
      const std::size_t after = at + name.size();
      shared = at < target.size() && target.compare(at, name.size(), name) == 0 &&
               (after == target.size() || target[after] == '/');
      if (shared) rest = std::min(after + 1, target.size());
    }
    if (!shared) ++ups;
    if (end == base_dir.size()) break;
    at = end + 1;
  }
  const std::string_view target_rest = target.substr(rest);
  if (!target_rest.empty() && (target_rest.front() == '/' || !plain_path(target_rest)))
    return relative_link_of_components(base_dir, target);
  if (target_rest.empty() && ups == 0) return ".";
  // Built in place: the ".." are text already.
  std::string text;
  text.reserve(3 * ups + target_rest.size());
  for (std::size_t i = 0; i < ups; ++i) text += i == 0 ? ".." : "/..";
  if (target_rest.empty()) return text;
  if (!text.empty()) text += '/';
  append_link_text(text, target_rest);
  return text;
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string_view single_slashes(std::string_view path, std::string& buffer) {
  if (path.find("//") == std::string_view::npos) return path;
  buffer.clear();
  for (char c : path)
    if (c != '/' || buffer.empty() || buffer.back() != '/') buffer += c;
  return buffer;
}

std::string_view path_file_name(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view path_parent(std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos) return path;  // a root alone, or nothing
  const std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return {};
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

namespace {

// The components of `path` taken onto `out`, a normal path whose root (if
// any) is its first `root` bytes.
void append_normalized(std::string& out, std::size_t root, std::string_view path) {
  each_component(path, [&](std::string_view name) {
    if (name.empty() || name == ".") return true;
    if (name == "..") {
      const std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos || cut < root ? root : cut);
      return true;
    }
    if (out.size() > root) out += '/';
    out.append(name);
    return true;
  });
}

bool root_alone(std::string_view path) {
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

}  // namespace

std::string normalize_path_text(std::string_view path) {
  // A root alone stays as it is written.
  if (root_alone(path)) return std::string(path);
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  out.reserve(path.size());
  append_normalized(out, out.size(), path);
  return out;
}

std::string resolve_path_text(std::string_view normal_dir, std::string_view path) {
  if (!path.empty() && path.front() == '/') return normalize_path_text(path);
  // Normalizing goes component by component from the left, and leaves a
  // normal path as it is: so it carries on from the end of `normal_dir`.
  std::string out;
  out.reserve(normal_dir.size() + 1 + path.size());
  out.append(normal_dir);
  // A root alone is kept as it is written, as normalize_path_text keeps it.
  std::size_t root = !normal_dir.empty() && normal_dir.front() == '/' ? 1 : 0;
  if (root_alone(normal_dir)) root = normal_dir.size();
  // The ".." a relative link begins with, each taking a component away.
  std::size_t from = 0;
  while (path.substr(from).starts_with("../")) {
    const std::size_t cut = out.rfind('/');
    out.resize(cut == std::string::npos || cut < root ? root : cut);
    from += 3;
  }
  append_normalized(out, root, path.substr(from));
  return out;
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
