// The JSON results of the commands that read and change content. Each has a
// text form (declaration order, through the pretty writer:
// `json::write_json(record, out)`) and a value form (`json::to_json_value`,
// an object whose keys come out in ascending byte order). `SearchResult` is
// only ever used in its value form. None of them is read back.
#pragma once

#include "records/datetime.h"
#include "records/json.h"
#include "records/kinds.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A page or blog post.
struct ContentRecord {
  std::string id;
  ContentKind kind = ContentKind::Page;
  std::string title;
  std::string status;
  std::optional<std::string> space_id;
  std::optional<std::string> space_key;
  std::optional<std::string> parent_id;
  std::optional<std::uint64_t> version;
  std::optional<std::string> body_storage;  // absent when the body was not fetched
  std::vector<std::string> labels;
  std::map<std::string, nlohmann::json> properties;
  std::optional<std::string> web_url;
  std::optional<UtcDateTime> created_at;
  std::optional<UtcDateTime> updated_at;

  bool operator==(const ContentRecord&) const = default;
};

struct CommentRecord {
  std::string id;
  std::optional<std::string> author;
  std::string body_storage;
  std::optional<UtcDateTime> created_at;
  std::optional<std::uint64_t> version;

  bool operator==(const CommentRecord&) const = default;
};

struct SpaceRecord {
  std::string id;
  std::string key;
  std::string name;
  std::optional<std::string> space_type;
  std::optional<std::string> homepage_id;
  std::optional<std::string> web_url;

  bool operator==(const SpaceRecord&) const = default;
};

struct AttachmentRecord {
  std::string id;
  std::string title;
  std::optional<std::uint64_t> version;
  std::optional<std::string> media_type;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> download_url;
  std::optional<std::string> comment;

  bool operator==(const AttachmentRecord&) const = default;
};

// One content property.
struct PropertyRecord {
  std::optional<std::string> id;
  std::string key;
  nlohmann::json value;
  std::optional<std::uint64_t> version;

  bool operator==(const PropertyRecord&) const = default;
};

// One search hit.
struct SearchResult {
  std::string id;
  std::string title;
  std::optional<std::string> excerpt;
  ContentKind kind = ContentKind::Page;
  std::optional<std::string> space_key;
  std::optional<std::string> web_url;

  bool operator==(const SearchResult&) const = default;
};

const json::RecordDesc<ContentRecord>& json_record(const ContentRecord*);
const json::RecordDesc<CommentRecord>& json_record(const CommentRecord*);
const json::RecordDesc<SpaceRecord>& json_record(const SpaceRecord*);
const json::RecordDesc<AttachmentRecord>& json_record(const AttachmentRecord*);
const json::RecordDesc<PropertyRecord>& json_record(const PropertyRecord*);
const json::RecordDesc<SearchResult>& json_record(const SearchResult*);

}  // namespace velmora
