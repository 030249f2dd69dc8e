#include "sync/pull_conversion.h"

#include <optional>
#include <utility>

#include "sync/plan.h"
#include "sync/pull.h"
#include "sync/push_links.h"

namespace velmora {

namespace {

Frontmatter pulled_frontmatter(const ContentRecord& record, const std::map<std::string, ContentRecord>& contents) {
  Frontmatter fm;
  fm.title = record.title;
  fm.type = record.kind == ContentKind::BlogPost ? "blog" : "page";
  fm.labels = record.labels;
  fm.status = record.status;
  if (record.parent_id) {
    auto parent = contents.find(*record.parent_id);
    fm.parent = parent != contents.end() ? parent->second.title : *record.parent_id;
  }
  fm.properties = record.properties;
  return fm;
}

}  // namespace

PullConversion::PullConversion(const std::map<std::string, ContentRecord>& contents, const PullLayout& layout,
                               PulledSite site, std::string site_web_base)
    : contents_(contents),
      layout_(layout),
      site_(std::move(site)),
      site_web_base_(std::move(site_web_base)),
      pulled_(layout, contents) {
  // The documents themselves are built one at a time, when written, so a
  // large pull holds no more than its records.
  for (const auto& [id, record] : contents) {
    const LocalDocument doc = document(record);
    IndexedDocument entry = indexed_document(doc);
    // As pulled, the title Confluence knows is the front matter's, and the
    // site is the pull's own: the push reads neither from the index.
    entry.server_title.reset();
    entry.site_url.reset();
    index_.by_dir.insert_or_assign(doc.dir, std::move(entry));
  }
  index_.hashed.assign(index_.by_dir);
}

LocalDocument PullConversion::document(const ContentRecord& record) const {
  LocalDocument doc;
  doc.dir = TreePath(layout_.at(record.id));
  doc.frontmatter = pulled_frontmatter(record, contents_);
  Sidecar& sc = doc.sidecar;
  sc.content_id = record.id;
  sc.space_key = record.space_key;
  sc.provider = site_.provider;
  sc.web_path_prefix = site_.web_path_prefix;
  sc.site_url = site_.site_url;
  sc.remote_version = record.version;
  sc.remote_parent_id = record.parent_id;
  sc.last_pulled_title = record.title;
  sc.last_pulled_labels = record.labels;
  sc.last_pulled_status = record.status;
  sc.last_pulled_properties_hash = properties_hash(record.properties);
  sc.last_pulled_parent = doc.frontmatter.parent ? parent_recorded(*doc.frontmatter.parent) : parent_not_recorded();
  return doc;
}

Result<ProvenBody> PullConversion::body(const ContentRecord& record, const LocalDocument& doc, std::string_view storage,
                                        const std::vector<AttachmentRecord>& attachments) const {
  // Every page has a directory of its own, so the space of the page at
  // `dir` is this record's.
  const PulledPage page{record.id, record.space_key, doc.dir, record.space_key, attachments};
  const std::string prefix = document_web_path_prefix(doc, std::nullopt);
  const StoredBody stored(storage);
  return prove_pulled_body(
      stored, pulled_markdown(stored, page, pulled_, site_web_base_),
      [&](KeptStorage width) { return pulled_markdown(stored, page, pulled_, site_web_base_, width); },
      [&](std::string_view markdown) { return prepare_markdown_for_push(doc, markdown, index_, false, prefix); });
}

}  // namespace velmora
