#include "sync/tree_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The components of a path's text from `from` on, as std::filesystem::path
// reads them: runs of "/" part them, and a text that ends in one (past its
// root directory) ends in an empty component.
class Components {
 public:
  Components(std::string_view text, std::size_t root, std::size_t from)
      : text_(text), trailing_(text.size() > root && text.back() == '/'), at_(from) {
    skip_separators();
  }
  // The next component, or none at the end.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    if (at_ == text_.size()) {
      done_ = true;
      if (trailing_) return std::string_view();
      return std::nullopt;
    }
    const std::size_t end = std::min(text_.find('/', at_), text_.size());
    const std::string_view component = text_.substr(at_, end - at_);
    at_ = end;
    skip_separators();
    return component;
  }

 private:
  void skip_separators() {
    while (at_ < text_.size() && text_[at_] == '/') ++at_;
  }
  std::string_view text_;
  bool trailing_;
  std::size_t at_;
  bool done_ = false;
};

// Where two texts first differ (the shorter one's size when one starts the
// other), eight bytes at a time.
std::size_t first_difference(std::string_view x, std::string_view y) {
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, x.data() + i, 8);
    std::memcpy(&b, y.data() + i, 8);
    if (a != b) break;
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// A root name ("//host") and a path with a root directory beside one
// without are left to the library.
bool library_reads(std::string_view a, std::string_view b) {
  return a.starts_with("//") || b.starts_with("//") || a.starts_with('/') != b.starts_with('/');
}

std::size_t root_size(std::string_view text) { return text.starts_with('/') ? 1 : 0; }

}  // namespace

TreePath::TreePath(std::string_view text) {
  if (!text.empty()) text_ = std::make_shared<const std::string>(text);
}

const std::string& TreePath::empty_text() {
  static const std::string empty;
  return empty;
}

int TreePath::compare(std::string_view other) const { return compare_path_texts(native(), other); }

std::ostream& operator<<(std::ostream& out, const TreePath& path) { return out << path.path(); }

int compare_path_texts(std::string_view x, std::string_view y) {
  if (library_reads(x, y)) {
    const int c = fs::path(x).compare(fs::path(y));
    return (c > 0) - (c < 0);
  }
  const std::size_t root = root_size(x);
  const std::size_t differ = first_difference(x, y);
  if (differ == x.size() && differ == y.size()) return 0;
  // Where both texts go on with other bytes than "/" the component they are
  // in differs there; where one ends or parts there, after a byte of the
  // component, its component is the shorter.
  const auto rank = [&](std::string_view text) -> int {
    return differ == text.size() ? -2 : text[differ] == '/' ? -1 : static_cast<unsigned char>(text[differ]);
  };
  const int rx = rank(x), ry = rank(y);
  if ((rx >= 0 && ry >= 0) || (differ > root && x[differ - 1] != '/')) return rx < ry ? -1 : 1;
  // The texts are the same up to `differ`, so are their components up to
  // the separator before it: only the rest is compared.
  std::size_t from = differ;
  while (from > root && x[from - 1] != '/') --from;
  Components left(x, root, from), right(y, root, from);
  for (;;) {
    const auto l = left.next(), r = right.next();
    if (!l || !r) return l ? 1 : r ? -1 : 0;
    if (const int c = l->compare(*r); c != 0) return c < 0 ? -1 : 1;
  }
}

bool path_within(std::string_view dir, std::string_view scope) {
  if (library_reads(dir, scope)) {
    const fs::path d(dir), s(scope);
    auto at = d.begin();
    for (auto it = s.begin(); it != s.end(); ++it, ++at)
      if (at == d.end() || *at != *it) return false;
    return true;
  }
  Components inside(dir, root_size(dir), root_size(dir)), outer(scope, root_size(scope), root_size(scope));
  for (;;) {
    const auto o = outer.next();
    if (!o) return true;
    const auto i = inside.next();
    if (!i || *i != *o) return false;
  }
}

std::size_t path_depth(std::string_view path) {
  if (path.starts_with("//")) {
    const fs::path p(path);
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
  }
  Components components(path, root_size(path), root_size(path));
  std::size_t depth = root_size(path);
  while (components.next()) ++depth;
  return depth;
}

}  // namespace velmora
