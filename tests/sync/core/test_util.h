// Temporary sync trees for the sync core tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sync/page_dir.h"
#include "sync/plan.h"
#include "sync/push_links.h"
#include "sync/tree.h"

namespace velmora::sync_test {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velmora-sync-core-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  static void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Writes a page directory as a pull leaves it: the sidecar remembers
  // exactly what the files hold now.
  LocalDocument pulled(const fs::path& rel, const std::string& title, const std::string& body,
                       const std::string& content_id, std::optional<std::string> parent_id = std::nullopt) {
    LocalDocument doc;
    doc.dir = root_ / rel;
    doc.index_path = doc.dir / "index.md";
    doc.sidecar_path = doc.dir / ".velmora.json";
    doc.frontmatter.title = title;
    doc.frontmatter.type = "page";
    doc.frontmatter.status = "current";
    doc.frontmatter.labels = {"b", "a"};
    doc.frontmatter.parent = parent_id;
    doc.body = body;
    Sidecar& s = doc.sidecar;
    s.content_id = content_id;
    s.space_key = "DEV";
    s.provider = ProviderKind::DataCenter;
    s.remote_version = 1;
    s.remote_parent_id = parent_id;
    s.last_pulled_title = title;
    s.last_pulled_labels = {"a", "b"};
    s.last_pulled_status = "current";
    s.last_pulled_properties_hash = properties_hash(doc.frontmatter.properties);
    s.last_pulled_parent = parent_id ? parent_recorded(*parent_id) : parent_recorded_without_parent();
    s.last_pulled_body_markdown = body;
    restamp(doc);
    EXPECT_TRUE(write_page_dir(doc).ok());
    return doc;
  }

  // Recomputes the hashes of the sidecar from the document's body.
  static void restamp(LocalDocument& doc) {
    DocumentIndex index = index_documents({doc});
    auto storage = prepare_body_for_push(doc, index, false, "");
    ASSERT_TRUE(storage.ok()) << storage.error().display();
    doc.sidecar.storage_hash = sha256_hex(*storage);
    doc.sidecar.remote_storage_hash = doc.sidecar.storage_hash;
    doc.sidecar.last_pulled_hash = markdown_hash(doc.body);
  }

  // As restamp, with links resolved against the whole tree as written so
  // far, as a pull of the tree records them.
  void restamp_in_tree(LocalDocument& doc) {
    auto documents = load_local_documents(root_);
    ASSERT_TRUE(documents.ok()) << documents.error().display();
    auto storage = prepare_body_for_push(doc, index_documents(*documents), false, "");
    ASSERT_TRUE(storage.ok()) << storage.error().display();
    doc.sidecar.storage_hash = sha256_hex(*storage);
    doc.sidecar.remote_storage_hash = doc.sidecar.storage_hash;
    ASSERT_TRUE(write_page_dir(doc).ok());
  }

  fs::path root_;
};

}  // namespace velmora::sync_test
