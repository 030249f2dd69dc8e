// Records of the Confluence REST answers (API version 1, and version 2 for
// Cloud pages). They keep the service's own key names, are only read, and
// are read with `json::from_json<T>(body)` straight from the response bytes:
//
//   Result<V1Content> c = json::from_json<V1Content>(body);
//   Result<Results<V1Label>> page = json::from_json<Results<V1Label>>(body);
#pragma once

#include "records/json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The `_links` member of the service's records.
struct Links {
  std::optional<std::string> webui;
  std::optional<std::string> download;
  std::optional<std::string> next;
  // Of a whole answer: the URL the relative links above are read against,
  // context path included, and the context path alone.
  std::optional<std::string> base;
  std::optional<std::string> context;

  bool operator==(const Links&) const = default;
};

// The "space" of a content item; also the item of the one-space listing.
struct V1SpaceRef {
  std::optional<nlohmann::json> id;  // a number or a text, as sent
  std::string key;

  bool operator==(const V1SpaceRef&) const = default;
};

struct V1Version {
  std::uint64_t number = 0;
  std::optional<std::string> when;  // RFC 3339 text

  bool operator==(const V1Version&) const = default;
};

struct V1Ancestor {
  std::string id;

  bool operator==(const V1Ancestor&) const = default;
};

struct V1BodyStorage {
  std::string value;

  bool operator==(const V1BodyStorage&) const = default;
};

struct V1Body {
  std::optional<V1BodyStorage> storage;

  bool operator==(const V1Body&) const = default;
};

struct V1LastUpdated {
  std::optional<std::string> when;

  bool operator==(const V1LastUpdated&) const = default;
};

struct V1History {
  std::optional<std::string> createdDate;
  std::optional<V1LastUpdated> lastUpdated;

  bool operator==(const V1History&) const = default;
};

struct V1Label {
  std::string name;

  bool operator==(const V1Label&) const = default;
};

// The labels a content answer embeds ("metadata.labels"): the first page of
// the content's label listing, with that page's own size and limit.
struct V1EmbeddedLabels {
  std::vector<V1Label> results;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> size;
  Links _links;

  bool operator==(const V1EmbeddedLabels&) const = default;
};

struct V1Metadata {
  std::optional<V1EmbeddedLabels> labels;

  bool operator==(const V1Metadata&) const = default;
};

struct V1AttachmentMetadata {
  std::optional<std::string> mediaType;
  std::optional<std::string> comment;

  bool operator==(const V1AttachmentMetadata&) const = default;
};

struct V1AttachmentExtensions {
  std::optional<std::uint64_t> fileSize;

  bool operator==(const V1AttachmentExtensions&) const = default;
};

struct V1Attachment {
  std::string id;
  std::string title;
  std::optional<V1Version> version;
  std::optional<V1AttachmentMetadata> metadata;
  std::optional<V1AttachmentExtensions> extensions;
  Links _links;

  bool operator==(const V1Attachment&) const = default;
};

// A content answer's first window of its attachments, expanded with
// "children.attachment": a next link says more follow.
struct V1EmbeddedAttachments {
  std::vector<V1Attachment> results;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> size;
  Links _links;

  bool operator==(const V1EmbeddedAttachments&) const = default;
};

struct V1Children {
  std::optional<V1EmbeddedAttachments> attachment;

  bool operator==(const V1Children&) const = default;
};

struct V1Content {
  std::string id;
  std::string type;
  std::string title;
  std::string status;
  std::optional<V1SpaceRef> space;
  std::optional<V1Version> version;
  std::vector<V1Ancestor> ancestors;  // the last one is the parent page
  std::optional<V1Body> body;
  Links _links;
  std::optional<V1History> history;
  std::optional<V1Metadata> metadata;
  std::optional<V1Children> children;

  bool operator==(const V1Content&) const = default;
};

// One page of a version 1 listing or search.
template <class T>
struct Results {
  std::vector<T> results;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> totalSize;
  Links _links;

  bool operator==(const Results&) const = default;
};

struct V2Version {
  std::uint64_t number = 0;
  std::optional<std::string> createdAt;

  bool operator==(const V2Version&) const = default;
};

struct V2Body {
  std::optional<V1BodyStorage> storage;

  bool operator==(const V2Body&) const = default;
};

// A Cloud page as API version 2 returns it; IDs are kept as sent.
struct V2Page {
  nlohmann::json id;
  std::string status;
  std::string title;
  std::optional<nlohmann::json> spaceId;
  std::optional<nlohmann::json> parentId;
  std::optional<V2Version> version;
  std::optional<V2Body> body;
  Links _links;

  bool operator==(const V2Page&) const = default;
};

struct SimpleId {
  nlohmann::json id;

  bool operator==(const SimpleId&) const = default;
};

struct V1Space {
  std::optional<nlohmann::json> id;
  std::string key;
  std::string name;
  std::optional<std::string> type;
  std::optional<SimpleId> homepage;
  Links _links;

  bool operator==(const V1Space&) const = default;
};

struct V1Property {
  std::optional<std::string> id;
  std::string key;
  nlohmann::json value;  // null is a value here
  std::optional<V1Version> version;

  bool operator==(const V1Property&) const = default;
};

struct V1CreatedBy {
  std::optional<std::string> displayName;

  bool operator==(const V1CreatedBy&) const = default;
};

struct V1HistoryComment {
  std::optional<std::string> createdDate;
  std::optional<V1CreatedBy> createdBy;

  bool operator==(const V1HistoryComment&) const = default;
};

struct V1Comment {
  std::string id;
  std::optional<std::string> title;
  std::optional<V1Body> body;
  std::optional<V1Version> version;
  std::optional<V1HistoryComment> history;

  bool operator==(const V1Comment&) const = default;
};

// Descriptions that drive the readers (rest.cpp).
const json::RecordDesc<Links>& json_record(const Links*);
const json::RecordDesc<V1SpaceRef>& json_record(const V1SpaceRef*);
const json::RecordDesc<V1Version>& json_record(const V1Version*);
const json::RecordDesc<V1Ancestor>& json_record(const V1Ancestor*);
const json::RecordDesc<V1BodyStorage>& json_record(const V1BodyStorage*);
const json::RecordDesc<V1Body>& json_record(const V1Body*);
const json::RecordDesc<V1LastUpdated>& json_record(const V1LastUpdated*);
const json::RecordDesc<V1History>& json_record(const V1History*);
const json::RecordDesc<V1Label>& json_record(const V1Label*);
const json::RecordDesc<V1EmbeddedLabels>& json_record(const V1EmbeddedLabels*);
const json::RecordDesc<V1Metadata>& json_record(const V1Metadata*);
const json::RecordDesc<V1Content>& json_record(const V1Content*);
const json::RecordDesc<V2Version>& json_record(const V2Version*);
const json::RecordDesc<V2Body>& json_record(const V2Body*);
const json::RecordDesc<V2Page>& json_record(const V2Page*);
const json::RecordDesc<SimpleId>& json_record(const SimpleId*);
const json::RecordDesc<V1Space>& json_record(const V1Space*);
const json::RecordDesc<V1Property>& json_record(const V1Property*);
const json::RecordDesc<V1CreatedBy>& json_record(const V1CreatedBy*);
const json::RecordDesc<V1HistoryComment>& json_record(const V1HistoryComment*);
const json::RecordDesc<V1Comment>& json_record(const V1Comment*);
const json::RecordDesc<V1AttachmentMetadata>& json_record(const V1AttachmentMetadata*);
const json::RecordDesc<V1AttachmentExtensions>& json_record(const V1AttachmentExtensions*);
const json::RecordDesc<V1Attachment>& json_record(const V1Attachment*);
const json::RecordDesc<V1EmbeddedAttachments>& json_record(const V1EmbeddedAttachments*);
const json::RecordDesc<V1Children>& json_record(const V1Children*);

template <class T>
const json::RecordDesc<Results<T>>& json_record(const Results<T>*) {
  using R = Results<T>;
  using Usize = json::OptionalCodec<json::UsizeCodec>;
  static const auto desc = json::RecordDesc<R>("struct Results")
                               .required("results", &R::results)
                               .template optional<Usize>("limit", &R::limit)
                               .template defaulted<Usize>("totalSize", &R::totalSize)
                               .defaulted("_links", &R::_links);
  return desc;
}

}  // namespace velmora
