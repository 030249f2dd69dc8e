#include "records/rest.h"

namespace velmora {

// "Optional, may end" members are declared defaulted (to absent): a null or a
// missing key reads as absent, and the array form may stop before them.

const json::RecordDesc<Links>& json_record(const Links*) {
  static const auto desc = json::RecordDesc<Links>("struct Links")
                               .optional("webui", &Links::webui)
                               .optional("download", &Links::download)
                               .optional("next", &Links::next)
                               .optional("base", &Links::base)
                               .optional("context", &Links::context);
  return desc;
}

const json::RecordDesc<V1SpaceRef>& json_record(const V1SpaceRef*) {
  static const auto desc = json::RecordDesc<V1SpaceRef>("struct V1SpaceRef")
                               .optional("id", &V1SpaceRef::id)
                               .required("key", &V1SpaceRef::key);
  return desc;
}

const json::RecordDesc<V1Version>& json_record(const V1Version*) {
  static const auto desc = json::RecordDesc<V1Version>("struct V1Version")
                               .required("number", &V1Version::number)
                               .defaulted("when", &V1Version::when);
  return desc;
}

const json::RecordDesc<V1Ancestor>& json_record(const V1Ancestor*) {
  static const auto desc = json::RecordDesc<V1Ancestor>("struct V1Ancestor").required("id", &V1Ancestor::id);
  return desc;
}

const json::RecordDesc<V1BodyStorage>& json_record(const V1BodyStorage*) {
  static const auto desc =
      json::RecordDesc<V1BodyStorage>("struct V1BodyStorage").required("value", &V1BodyStorage::value);
  return desc;
}

const json::RecordDesc<V1Body>& json_record(const V1Body*) {
  static const auto desc = json::RecordDesc<V1Body>("struct V1Body").optional("storage", &V1Body::storage);
  return desc;
}

const json::RecordDesc<V1LastUpdated>& json_record(const V1LastUpdated*) {
  static const auto desc =
      json::RecordDesc<V1LastUpdated>("struct V1LastUpdated").defaulted("when", &V1LastUpdated::when);
  return desc;
}

const json::RecordDesc<V1History>& json_record(const V1History*) {
  static const auto desc = json::RecordDesc<V1History>("struct V1History")
                               .defaulted("createdDate", &V1History::createdDate)
                               // The service's history object carries its last-update record here.
                               .defaulted("lastUpdated", &V1History::lastUpdated);
  return desc;
}

const json::RecordDesc<V1EmbeddedLabels>& json_record(const V1EmbeddedLabels*) {
  static const auto desc = json::RecordDesc<V1EmbeddedLabels>("struct V1EmbeddedLabels")
                               .defaulted("results", &V1EmbeddedLabels::results)
                               .optional("start", &V1EmbeddedLabels::start)
                               .optional("limit", &V1EmbeddedLabels::limit)
                               .optional("size", &V1EmbeddedLabels::size)
                               .defaulted("_links", &V1EmbeddedLabels::_links);
  return desc;
}

const json::RecordDesc<V1Metadata>& json_record(const V1Metadata*) {
  static const auto desc =
      json::RecordDesc<V1Metadata>("struct V1Metadata").optional("labels", &V1Metadata::labels);
  return desc;
}

const json::RecordDesc<V1Content>& json_record(const V1Content*) {
  static const auto desc = json::RecordDesc<V1Content>("struct V1Content")
                               .required("id", &V1Content::id)
                               .required("type", &V1Content::type)
                               .required("title", &V1Content::title)
                               .defaulted("status", &V1Content::status)
                               .optional("space", &V1Content::space)
                               .optional("version", &V1Content::version)
                               .defaulted("ancestors", &V1Content::ancestors)
                               .optional("body", &V1Content::body)
                               .defaulted("_links", &V1Content::_links)
                               .optional("history", &V1Content::history)
                               .optional("metadata", &V1Content::metadata)
                               .optional("children", &V1Content::children);
  return desc;
}

const json::RecordDesc<V2Version>& json_record(const V2Version*) {
  static const auto desc = json::RecordDesc<V2Version>("struct V2Version")
                               .required("number", &V2Version::number)
                               .defaulted("createdAt", &V2Version::createdAt);
  return desc;
}

const json::RecordDesc<V2Body>& json_record(const V2Body*) {
  static const auto desc = json::RecordDesc<V2Body>("struct V2Body").optional("storage", &V2Body::storage);
  return desc;
}

const json::RecordDesc<V2Page>& json_record(const V2Page*) {
  static const auto desc = json::RecordDesc<V2Page>("struct V2Page")
                               .required("id", &V2Page::id)
                               .required("status", &V2Page::status)
                               .required("title", &V2Page::title)
                               .optional("spaceId", &V2Page::spaceId)
                               .optional("parentId", &V2Page::parentId)
                               .optional("version", &V2Page::version)
                               .optional("body", &V2Page::body)
                               .defaulted("_links", &V2Page::_links);
  return desc;
}

const json::RecordDesc<SimpleId>& json_record(const SimpleId*) {
  static const auto desc = json::RecordDesc<SimpleId>("struct SimpleId").required("id", &SimpleId::id);
  return desc;
}

const json::RecordDesc<V1Space>& json_record(const V1Space*) {
  static const auto desc = json::RecordDesc<V1Space>("struct V1Space")
                               .optional("id", &V1Space::id)
                               .required("key", &V1Space::key)
                               .required("name", &V1Space::name)
                               .optional("type", &V1Space::type)
                               .optional("homepage", &V1Space::homepage)
                               .defaulted("_links", &V1Space::_links);
  return desc;
}

const json::RecordDesc<V1Label>& json_record(const V1Label*) {
  static const auto desc = json::RecordDesc<V1Label>("struct V1Label").required("name", &V1Label::name);
  return desc;
}

const json::RecordDesc<V1Property>& json_record(const V1Property*) {
  static const auto desc = json::RecordDesc<V1Property>("struct V1Property")
                               .optional("id", &V1Property::id)
                               .required("key", &V1Property::key)
                               .required("value", &V1Property::value)
                               .optional("version", &V1Property::version);
  return desc;
}

const json::RecordDesc<V1CreatedBy>& json_record(const V1CreatedBy*) {
  static const auto desc = json::RecordDesc<V1CreatedBy>("struct V1CreatedBy")
                               .defaulted("displayName", &V1CreatedBy::displayName);
  return desc;
}

const json::RecordDesc<V1HistoryComment>& json_record(const V1HistoryComment*) {
  static const auto desc = json::RecordDesc<V1HistoryComment>("struct V1HistoryComment")
                               .defaulted("createdDate", &V1HistoryComment::createdDate)
                               .defaulted("createdBy", &V1HistoryComment::createdBy);
  return desc;
}

const json::RecordDesc<V1Comment>& json_record(const V1Comment*) {
  static const auto desc = json::RecordDesc<V1Comment>("struct V1Comment")
                               .required("id", &V1Comment::id)
                               .optional("title", &V1Comment::title)
                               .optional("body", &V1Comment::body)
                               .optional("version", &V1Comment::version)
                               .optional("history", &V1Comment::history);
  return desc;
}

const json::RecordDesc<V1AttachmentMetadata>& json_record(const V1AttachmentMetadata*) {
  static const auto desc = json::RecordDesc<V1AttachmentMetadata>("struct V1AttachmentMetadata")
                               .defaulted("mediaType", &V1AttachmentMetadata::mediaType)
                               .defaulted("comment", &V1AttachmentMetadata::comment);
  return desc;
}

const json::RecordDesc<V1AttachmentExtensions>& json_record(const V1AttachmentExtensions*) {
  static const auto desc = json::RecordDesc<V1AttachmentExtensions>("struct V1AttachmentExtensions")
                               .defaulted("fileSize", &V1AttachmentExtensions::fileSize);
  return desc;
}

const json::RecordDesc<V1Attachment>& json_record(const V1Attachment*) {
  static const auto desc = json::RecordDesc<V1Attachment>("struct V1Attachment")
                               .required("id", &V1Attachment::id)
                               .required("title", &V1Attachment::title)
                               // In the array form the version may be left out, unlike the next two.
                               .defaulted("version", &V1Attachment::version)
                               .optional("metadata", &V1Attachment::metadata)
                               .optional("extensions", &V1Attachment::extensions)
                               .defaulted("_links", &V1Attachment::_links);
  return desc;
}

const json::RecordDesc<V1EmbeddedAttachments>& json_record(const V1EmbeddedAttachments*) {
  static const auto desc = json::RecordDesc<V1EmbeddedAttachments>("struct V1EmbeddedAttachments")
                               .defaulted("results", &V1EmbeddedAttachments::results)
                               .optional("start", &V1EmbeddedAttachments::start)
                               .optional("limit", &V1EmbeddedAttachments::limit)
                               .optional("size", &V1EmbeddedAttachments::size)
                               .defaulted("_links", &V1EmbeddedAttachments::_links);
  return desc;
}

const json::RecordDesc<V1Children>& json_record(const V1Children*) {
  static const auto desc =
      json::RecordDesc<V1Children>("struct V1Children").optional("attachment", &V1Children::attachment);
  return desc;
}

}  // namespace velmora
