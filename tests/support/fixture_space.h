// The test spaces under tests/support/fixtures/spaces: a manifest.json
// (the space, other spaces it links to, and its pages in parent-first
// order with labels and attachments) and one storage file a page. Seeding
// one puts it on a fake site, as the end-to-end tests pull it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_confluence.h"

namespace velmora::testing {

struct FixturePage {
  std::string id, title, file, storage;
  // Old editors' markup that XML cannot read.
  bool ill_formed = false;
};

struct FixtureSpace {
  std::string key;
  std::vector<FixturePage> pages;
};

// tests/support/fixtures/spaces/`name`.
std::filesystem::path fixture_space_dir(const std::string& name);

// Adds the space of `dir` to `site`, with a one-line page for each other
// space it names. On a Cloud site (`cloud`) each attachment also gets the
// download route Cloud answers with.
FixtureSpace seed_fixture_space(FakeConfluence& site, const std::filesystem::path& dir, bool cloud);

// The index.md of every page directory below `root` ("…--ID"), by content ID.
std::map<std::string, std::filesystem::path> index_files_by_id(const std::filesystem::path& root);

}  // namespace velmora::testing
