/*
 * Describes to the JSON layer how each content result record is laid out, pairing a key with a
 * member pointer for every field. The overloads of json_record are told apart by their pointer
 * parameter alone, which is unnamed and so never read. Each one builds its description in a
 * function-local static on the first call and then returns a reference to that same object. The
 * text form and the value form of a record therefore work from one field list.
 */
#include "records/output_records.h"

namespace velmora {

// Every member is always written, absent ones as null.

const json::RecordDesc<ContentRecord>& json_record(const ContentRecord*) {
  using R = ContentRecord;
  // The chain follows the member order of the struct, which is the order promised for the text
  // form, so a new member belongs at the same position in both. Each key is a plain string with no
  // compile-time tie to its member: renaming a member leaves the JSON unchanged, while editing the
  // string changes the output.
  static const auto desc = json::RecordDesc<R>("struct ContentRecord")
                               .required("id", &R::id)
                               .required("kind", &R::kind)
                               .required("title", &R::title)
                               .required("status", &R::status)
                               .optional("space_id", &R::space_id)
                               .optional("space_key", &R::space_key)
                               .optional("parent_id", &R::parent_id)
                               .optional("version", &R::version)
                               .optional("body_storage", &R::body_storage)
                               .required("labels", &R::labels)
                               .required("properties", &R::properties)
                               .optional("web_url", &R::web_url)
                               .optional("created_at", &R::created_at)
                               .optional("updated_at", &R::updated_at);
  return desc;
}

const json::RecordDesc<CommentRecord>& json_record(const CommentRecord*) {
  using R = CommentRecord;
  // body_storage is required here but optional in ContentRecord, so a comment with an empty body
  // is written as an empty string, not null.
  static const auto desc = json::RecordDesc<R>("struct CommentRecord")
                               .required("id", &R::id)
                               .optional("author", &R::author)
                               .required("body_storage", &R::body_storage)
                               .optional("created_at", &R::created_at)
                               .optional("version", &R::version);
  return desc;
}

const json::RecordDesc<SpaceRecord>& json_record(const SpaceRecord*) {
  using R = SpaceRecord;
  static const auto desc = json::RecordDesc<R>("struct SpaceRecord")
                               .required("id", &R::id)
                               .required("key", &R::key)
                               .required("name", &R::name)
                               .optional("space_type", &R::space_type)
                               .optional("homepage_id", &R::homepage_id)
                               .optional("web_url", &R::web_url);
  return desc;
}

const json::RecordDesc<AttachmentRecord>& json_record(const AttachmentRecord*) {
  using R = AttachmentRecord;
  static const auto desc = json::RecordDesc<R>("struct AttachmentRecord")
                               .required("id", &R::id)
                               .required("title", &R::title)
                               .optional("version", &R::version)
                               .optional("media_type", &R::media_type)
                               .optional("file_size", &R::file_size)
                               .optional("download_url", &R::download_url)
                               .optional("comment", &R::comment);
  return desc;
}

const json::RecordDesc<PropertyRecord>& json_record(const PropertyRecord*) {
  using R = PropertyRecord;
  // Here id is optional, unlike in the other records of this file: a property without one is
  // written with a null id. The value member is itself a JSON value, so it may be an object, an
  // array or a scalar.
  static const auto desc = json::RecordDesc<R>("struct PropertyRecord")
                               .optional("id", &R::id)
                               .required("key", &R::key)
                               .required("value", &R::value)
                               .optional("version", &R::version);
  return desc;
}

const json::RecordDesc<SearchResult>& json_record(const SearchResult*) {
  using R = SearchResult;
  // Since this record is used as a value, the order of the chain does not show in the result: the
  // keys come out as excerpt, id, kind, space_key, title, web_url.
  static const auto desc = json::RecordDesc<R>("struct SearchResult")
                               .required("id", &R::id)
                               .required("title", &R::title)
                               .optional("excerpt", &R::excerpt)
                               .required("kind", &R::kind)
                               .optional("space_key", &R::space_key)
                               .optional("web_url", &R::web_url);
  return desc;
}

}  // namespace velmora
