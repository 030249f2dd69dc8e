// A path of the sync tree held once, as text: the page directories of a
// large tree are named in its documents, its index and the changes of each
// run, and every copy shares one text, without the component list a
// std::filesystem::path keeps of itself.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class TreePath {
 public:
  TreePath() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a path given is a tree path.
  TreePath(const std::filesystem::path& path) : TreePath(std::string_view(path.native())) {}
  // NOLINTNEXTLINE(google-explicit-constructor): as a path is made of one.
  TreePath(const char* text) : TreePath(std::string_view(text)) {}
  explicit TreePath(std::string_view text);
  explicit TreePath(const std::string& text) : TreePath(std::string_view(text)) {}

  const std::string& native() const { return text_ ? *text_ : empty_text(); }
  const char* c_str() const { return native().c_str(); }
  std::string string() const { return native(); }
  bool empty() const { return native().empty(); }

  // The path itself, for the file system and for the library's path
  // operations (built anew at each call).
  std::filesystem::path path() const { return std::filesystem::path(native()); }
  // NOLINTNEXTLINE(google-explicit-constructor): usable wherever a path is.
  operator std::filesystem::path() const { return path(); }
  std::filesystem::path parent_path() const { return path().parent_path(); }
  std::filesystem::path filename() const { return path().filename(); }
  bool has_parent_path() const { return path().has_parent_path(); }

  // Compared as std::filesystem::path compares (component by component).
  int compare(std::string_view other) const;
  friend bool operator==(const TreePath& a, const TreePath& b) { return a.compare(b.native()) == 0; }
  friend bool operator==(const TreePath& a, const std::filesystem::path& b) { return a.compare(b.native()) == 0; }
  friend bool operator==(const TreePath& a, const char* b) { return a.compare(b) == 0; }

  friend std::filesystem::path operator/(const TreePath& dir, const std::filesystem::path& rest) {
    return dir.path() / rest;
  }

 private:
  static const std::string& empty_text();
  std::shared_ptr<const std::string> text_;
};

std::ostream& operator<<(std::ostream& out, const TreePath& path);

// Path order of two texts: as std::filesystem::path compares them,
// component by component, each component as bytes; read from the texts
// alone.
int compare_path_texts(std::string_view a, std::string_view b);

// Whether `dir` is `scope` or lies below it, component by component.
bool path_within(std::string_view dir, std::string_view scope);

// The number of components of the path, its root directory among them, as
// std::filesystem::path iterates them.
std::size_t path_depth(std::string_view path);

}  // namespace velmora
