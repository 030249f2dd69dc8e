// Pages converted and proven in this process as pull converts and proves
// them: the records of a space laid out as a pull lays them out, each body
// through pull's own `PullConversion`.
#pragma once

#include "page_bodies.h"

#include "records/output_records.h"
#include "sync/pull_conversion.h"
#include "sync/pull_layout.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::bench {

// A page of a space: its title, body, parent (by its place among the
// space's pages) and the names of its attachments.
struct PageSpec {
  std::string title, body;
  std::optional<std::size_t> parent;
  std::vector<std::string> attachments;
};

class PulledSpace {
 public:
  // Space `key` of `pages`, numbered from kFirstContentId in their order,
  // pulled from a Data Center site.
  PulledSpace(std::string key, std::vector<PageSpec> pages) : pages_(std::move(pages)) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      ContentRecord r;
      r.id = id(i);
      r.title = pages_[i].title;
      r.status = "current";
      r.space_key = key;
      r.version = 1;
      if (pages_[i].parent) r.parent_id = id(*pages_[i].parent);
      std::vector<AttachmentRecord>& listed = attachments_.emplace_back();
      for (const std::string& name : pages_[i].attachments)
        listed.push_back(AttachmentRecord{"att" + r.id + "-" + name, name, 1, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt});
      contents_.emplace(r.id, std::move(r));
    }
    layout_ = plan_pull_layout("/velmora-bench/snapshot", contents_);
    conversion_ = std::make_unique<PullConversion>(contents_, layout_,
                                                   PulledSite{ProviderKind::DataCenter, "", "https://wiki.example.com"},
                                                   "https://wiki.example.com");
  }
  PulledSpace(const PulledSpace&) = delete;
  PulledSpace& operator=(const PulledSpace&) = delete;

  std::size_t size() const { return pages_.size(); }
  const std::string& body(std::size_t i) const { return pages_[i].body; }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const PageSpec& page : pages_) out.push_back(page.body);
    return out;
  }

  // Page i's Markdown as pull writes it, proven or not, with its push;
  // nothing when it does not convert back.
  std::optional<ProvenBody> pull(std::size_t i) const {
    const ContentRecord& record = contents_.at(id(i));
    const LocalDocument doc = conversion_->document(record);
    auto body = conversion_->body(record, doc, pages_[i].body, attachments_[i]);
    if (!body.ok()) return std::nullopt;
    return std::move(*body);
  }

  // Every page, as a pull takes them; how many did not prove.
  std::size_t pull_all() const {
    std::size_t unproven = 0;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      const std::optional<ProvenBody> body = pull(i);
      if (!body || !body->proven) ++unproven;
    }
    return unproven;
  }

  // Each page's Markdown as pull writes it.
  std::vector<std::string> markdown() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      std::optional<ProvenBody> body = pull(i);
      out.push_back(body ? std::move(body->markdown) : std::string());
    }
    return out;
  }

 private:
  static std::string id(std::size_t i) { return std::to_string(kFirstContentId + i); }

  std::vector<PageSpec> pages_;
  std::map<std::string, ContentRecord> contents_;
  std::vector<std::vector<AttachmentRecord>> attachments_;
  PullLayout layout_;
  std::unique_ptr<PullConversion> conversion_;
};

// Pages of `bodies` as fill_space_with puts them on the fake server: page i
// titled "Page i", below page (i - 1) / 5.
inline std::vector<PageSpec> generated_pages(std::vector<std::string> bodies) {
  std::vector<PageSpec> pages;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    pages.push_back({"Page " + std::to_string(i), std::move(bodies[i]),
                     i > 0 ? std::optional<std::size_t>((i - 1) / 5) : std::nullopt, {}});
  return pages;
}

// The bodies of a space of `pages` linked pages, as fill_linked_space makes
// them.
inline std::vector<std::string> linked_bodies(std::size_t pages) {
  std::vector<std::string> ids, bodies;
  for (std::size_t i = 0; i < pages; ++i) {
    bodies.push_back(linked_body(i, ids));
    ids.push_back(std::to_string(kFirstContentId + i));
  }
  return bodies;
}

// A test space of tests/support/fixtures/spaces (its key, and its pages in
// the order of its manifest), as the end-to-end round trip serves it.
struct FixtureSpace {
  std::string key;
  std::vector<PageSpec> pages;
};

inline FixtureSpace fixture_space(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/spaces" / name;
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const nlohmann::json manifest = nlohmann::json::parse(read(dir / "manifest.json"));
  FixtureSpace space{manifest["space"]["key"].get<std::string>(), {}};
  std::map<std::string, std::size_t> by_title;
  for (const nlohmann::json& page : manifest["pages"]) {
    PageSpec spec{page["title"].get<std::string>(), read(dir / page["file"].get<std::string>()), std::nullopt, {}};
    if (page.contains("parent")) spec.parent = by_title.at(page["parent"].get<std::string>());
    if (page.contains("attachments"))
      for (const nlohmann::json& a : page["attachments"]) spec.attachments.push_back(a["name"].get<std::string>());
    by_title[spec.title] = space.pages.size();
    space.pages.push_back(std::move(spec));
  }
  return space;
}

}  // namespace velmora::bench
