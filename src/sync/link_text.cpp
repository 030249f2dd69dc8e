// Text helpers shared by link rewriting on pull and link restoration on push.
#include "sync/link_text.h"

#include "downwrite/hex.h"
#include "markdown/dialect.h"
#include "markdown/text_util.h"
#include "provider/urls.h"
#include "records/utf8.h"
#include "sync/markup_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Where the component of `path` that starts at `at` ends: at its "/" or
// at the end of `path`.
std::size_t component_end(std::string_view path, std::size_t at) {
  const void* slash = at < path.size() ? std::memchr(path.data() + at, '/', path.size() - at) : nullptr;
  return slash == nullptr ? path.size() : static_cast<std::size_t>(static_cast<const char*>(slash) - path.data());
}

// Whether the `size` bytes at `component` are a name: not empty, "." or "..".
bool is_name(const char* component, std::size_t size) {
  return size > 2 || (size == 1 ? component[0] != '.' : size == 2 && (component[0] != '.' || component[1] != '.'));
}

// A path of names alone: no empty, "." or ".." component, so its text is
// its components with "/" between them, after one "/" when it is absolute.
bool plain_path(std::string_view path) {
  for (std::size_t at = !path.empty() && path.front() == '/' ? 1 : 0;;) {
    const std::size_t end = component_end(path, at);
    if (!is_name(path.data() + at, end - at)) return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

// Appends the link text of a path: "/" for "\\", U+FFFD for bytes of no
// UTF-8 character.
void append_link_text(std::string& out, std::string_view path) {
  // Nearly every path is well-formed and has no "\\": it goes over as it is.
  if (is_valid_utf8(path) && (path.empty() || std::memchr(path.data(), '\\', path.size()) == nullptr)) {
    out.append(path);
    return;
  }
  const std::size_t from = out.size();
  append_replacing_invalid_utf8(out, path);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\\', '/');
}

// Where the components of a page's directory end, read once for all the
// links of the page, which come one after another on a thread: `last`
// holds the directory read last.
struct DirComponents {
  std::string dir;
  std::vector<std::size_t> ends;
  bool names = false;  // whether each component is a name
};

const DirComponents& dir_components(std::string_view base_dir, DirComponents& last) {
  if (!last.dir.empty() && last.dir == base_dir) return last;
  last.dir.assign(base_dir);
  last.ends.clear();
  last.names = true;
  for (std::size_t at = !base_dir.empty() && base_dir.front() == '/' ? 1 : 0;;) {
    const std::size_t end = component_end(base_dir, at);
    if (!is_name(base_dir.data() + at, end - at)) {
      last.names = false;
      break;
    }
    last.ends.push_back(end);
    if (end == base_dir.size()) break;
    at = end + 1;
  }
  return last;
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
  // The base's components must each be a name; those the target begins
  // with too go, each of the others is a "..", followed by the target's
  // components from where they part. A component is shared when both paths
  // begin alike up to its end and the target's component ends there too.
  thread_local DirComponents last_base;
  const DirComponents& base = dir_components(base_dir, last_base);
  if (!base.names) return relative_link_of_components(base_dir, target);
  const std::size_t same = text::common_prefix(base_dir, target);
  std::size_t rest = absolute ? 1 : 0;  // where the target's own components begin
  std::size_t ups = 0;
  for (const std::size_t end : base.ends) {
    const bool shared = ups == 0 && (end < same || (end == same && (end == target.size() || target[end] == '/')));
    if (shared) rest = std::min(end + 1, target.size());
    else ++ups;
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

void resolve_path_into(std::string& out, std::string_view normal_dir, std::string_view path, bool percent_encoded,
                       std::size_t spare) {
  // `normal_dir`, a "/" and the path go into `out`; the path is decoded
  // there, then its components are taken one by one onto the end of
  // `normal_dir` in place: a component never lands after where it is read.
  out.clear();
  out.reserve(normal_dir.size() + 1 + path.size() + spare);
  out.append(normal_dir).push_back('/');
  const std::size_t start = out.size();
  out.append(path);
  if (percent_encoded) out.resize(start + downwrite::percent_decode_in_place(out.data() + start, path.size()));
  if (out.size() > start && out[start] == '/') {
    out = normalize_path_text(std::string_view(out).substr(start));
    return;
  }
  // A root alone is kept as it is written, as normalize_path_text keeps it.
  std::size_t root = !normal_dir.empty() && normal_dir.front() == '/' ? 1 : 0;
  if (root_alone(normal_dir)) root = normal_dir.size();
  char* const text = out.data();
  const std::size_t size = out.size();
  std::size_t write = normal_dir.size();  // the end of the path made so far
  std::size_t read = start;
  // The ".." a relative link begins with take components of `normal_dir`
  // away, found where they end with no search.
  std::size_t ups = 0;
  while (size - read >= 3 && text[read] == '.' && text[read + 1] == '.' && text[read + 2] == '/') {
    ++ups;
    read += 3;
  }
  if (ups > 0) {
    thread_local DirComponents last_dir;
    const DirComponents& dir = dir_components(normal_dir, last_dir);
    if (dir.names) {
      write = ups >= dir.ends.size() ? root : dir.ends[dir.ends.size() - 1 - ups];
    } else {
      read = start;  // a root alone or no directory: component by component
    }
  }
  while (read <= size) {
    const std::size_t end = component_end(std::string_view(text, size), read);
    const std::string_view name(text + read, end - read);
    if (name == "..") {
      const void* cut = ::memrchr(text, '/', write);
      const std::size_t at = cut == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(cut) - text);
      write = cut == nullptr || at < root ? root : at;
    } else if (!name.empty() && name != ".") {
      if (write > root) text[write++] = '/';
      std::memmove(text + write, name.data(), name.size());
      write += name.size();
    }
    read = end + 1;
  }
  out.resize(write);
}

std::string resolve_path_text(std::string_view normal_dir, std::string_view path) {
  std::string out;
  resolve_path_into(out, normal_dir, path, false);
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
