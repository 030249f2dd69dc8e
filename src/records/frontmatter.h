// The YAML front matter of a page directory's `index.md`.
#pragma once

#include "records/error.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Frontmatter {
  std::string title;
  std::string type;
  std::vector<std::string> labels;
  std::string status;
  std::optional<std::string> parent;
  // Content properties, key to value, in ascending byte order of the key.
  std::map<std::string, nlohmann::json> properties;

  // The YAML text of one block mapping holding all six keys, ending with a
  // line break and without document markers.
  Result<std::string> serialize() const;
  // Reads the YAML found between the fences of `index.md`.
  static Result<Frontmatter> deserialize(std::string_view yaml);

  bool operator==(const Frontmatter&) const = default;
};

}  // namespace velmora
