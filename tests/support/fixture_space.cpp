#include "fixture_space.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "fake_cloud.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

fs::path fixture_space_dir(const std::string& name) {
  return fs::path(VELMORA_FIXTURE_SPACES_DIR) / name;
}

std::map<std::string, fs::path> index_files_by_id(const fs::path& root) {
  std::map<std::string, fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() != "index.md") continue;
    const std::string dir = e.path().parent_path().filename().string();
    out[dir.substr(dir.rfind("--") + 2)] = e.path();
  }
  return out;
}

FixtureSpace seed_fixture_space(FakeConfluence& site, const fs::path& dir, bool cloud) {
  const json manifest = json::parse(read_file(dir / "manifest.json"));
  FixtureSpace space;
  space.key = manifest["space"]["key"];
  site.add_space(space.key, manifest["space"]["name"]);
  for (const json& other : manifest.value("others", json::array())) {
    site.add_space(other["space"], other["name"]);
    site.add_page(other["space"], other["title"], "<p>Elsewhere.</p>");
  }
  std::map<std::string, std::string> ids;
  for (const json& p : manifest["pages"]) {
    FixturePage page;
    page.title = p["title"];
    page.file = p["file"];
    page.storage = read_file(dir / page.file);
    page.ill_formed = p.value("ill_formed", false);
    std::optional<std::string> parent;
    if (p.contains("parent")) parent = ids.at(p["parent"]);
    page.id = site.add_page(space.key, page.title, page.storage, parent);
    ids[page.title] = page.id;
    for (const json& label : p.value("labels", json::array())) site.add_label(page.id, label);
    for (const json& a : p.value("attachments", json::array())) {
      const std::string attachment = site.add_attachment(page.id, a["name"], "PNG", a["type"]);
      if (cloud) add_cloud_download(site, "", page.id, attachment);
    }
    space.pages.push_back(std::move(page));
  }
  return space;
}

}  // namespace velmora::testing
