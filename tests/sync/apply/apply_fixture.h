// Builds sync trees for the apply tests: page directories written with the
// page-directory writer, then "sealed" into the state a pull would have left
// them in against the fake site (versions, hashes, attachment map).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/tree.h"

namespace velmora::apply_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct PageSpec {
  std::string title;
  std::string body;
  std::optional<std::string> content_id;  // absent: a new local page
  std::vector<std::string> labels;
  std::map<std::string, json> properties;
  std::string type = "page";
  std::map<std::string, std::string> attachments;  // local files: name to bytes
  std::string status = "current";
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes one page directory (index.md, a sidecar naming the content ID when
// there is one, and the attachment files).
inline void write_page(const fs::path& dir, const PageSpec& spec) {
  LocalDocument doc;
  doc.dir = dir;
  doc.index_path = dir / "index.md";
  doc.sidecar_path = dir / ".velmora.json";
  doc.frontmatter.title = spec.title;
  doc.frontmatter.type = spec.type;
  doc.frontmatter.labels = spec.labels;
  doc.frontmatter.status = spec.status;
  doc.frontmatter.properties = spec.properties;
  doc.body = spec.body;
  doc.sidecar.content_id = spec.content_id;
  fs::create_directories(dir);
  ASSERT_TRUE(write_page_dir(doc).ok());
  if (!spec.content_id) fs::remove(doc.sidecar_path);
  for (const auto& [name, bytes] : spec.attachments) write_file(dir / "attachments" / name, bytes);
}

inline std::vector<testing::FakeContent> remote_attachments(const testing::FakeConfluence& site,
                                                            const std::string& content_id) {
  std::vector<testing::FakeContent> out;
  const_cast<testing::FakeConfluence&>(site).edit([&](auto& contents, auto&) {
    for (const auto& [id, c] : contents)
      if (c.type == "attachment" && c.container_id == content_id) out.push_back(c);
  });
  return out;
}

// Gives every page directory with a content ID the sidecar a pull of the
// site's current state would have written, so an unedited tree is clean.
inline void seal_as_pulled(const fs::path& root, const testing::FakeConfluence& site) {
  auto docs = load_local_documents(root);
  ASSERT_TRUE(docs.ok()) << docs.error().display();
  const DocumentIndex index = index_documents(*docs);
  for (auto& doc : *docs) {
    if (!doc.sidecar.content_id) continue;
    auto remote = site.content(*doc.sidecar.content_id);
    ASSERT_TRUE(remote.has_value()) << *doc.sidecar.content_id;
    auto storage = prepare_body_for_push(doc, index, false, "");
    ASSERT_TRUE(storage.ok()) << storage.error().display();
    Sidecar& s = doc.sidecar;
    s.space_key = remote->space_key;
    s.provider = ProviderKind::DataCenter;
    s.web_path_prefix = "";
    s.remote_version = remote->version;
    s.remote_parent_id = remote->parent_id;
    s.last_pulled_hash = markdown_hash(doc.body);
    s.storage_hash = sha256_hex(*storage);
    s.remote_storage_hash = s.storage_hash;
    s.last_pulled_title = doc.frontmatter.title;
    s.last_pulled_labels = doc.frontmatter.labels;
    s.last_pulled_status = "current";
    s.last_pulled_properties_hash = properties_hash(doc.frontmatter.properties);
    s.last_pulled_body_markdown = doc.body;
    s.attachment_map.clear();
    for (const auto& a : remote_attachments(site, *s.content_id))
      s.attachment_map[a.title] = AttachmentState{a.id, a.title, a.version, a.media_type, sha256_hex(a.body)};
    ASSERT_TRUE(write_page_dir(doc).ok());
  }
}

inline LocalDocument read_doc(const fs::path& dir) {
  auto doc = read_page_dir(dir);
  EXPECT_TRUE(doc.ok()) << doc.error().display();
  return doc.ok() ? *doc : LocalDocument{};
}

// The page directory `dir` of the tree at `root` as an older release left
// it: its Markdown, as pulled and in index.md, reads the second text of each
// pair where today's reads the first, and its digests are of that Markdown.
inline void as_older_release(const fs::path& root, const fs::path& dir,
                             const std::vector<std::pair<std::string, std::string>>& today_older) {
  LocalDocument doc = read_doc(dir);
  for (const auto& [today, older] : today_older) {
    const std::size_t at = doc.body.find(today);
    ASSERT_NE(at, std::string::npos) << today << "\nnot in\n" << doc.body;
    doc.body.replace(at, today.size(), older);
  }
  auto docs = load_local_documents(root);
  ASSERT_TRUE(docs.ok());
  auto storage = prepare_body_for_push(doc, index_documents(*docs), false, "");
  ASSERT_TRUE(storage.ok()) << storage.error().display();
  doc.sidecar.last_pulled_body_markdown = doc.body;
  doc.sidecar.last_pulled_hash = markdown_hash(doc.body);
  doc.sidecar.storage_hash = sha256_hex(*storage);
  ASSERT_TRUE(write_page_dir(doc).ok());
}

}  // namespace velmora::apply_test
