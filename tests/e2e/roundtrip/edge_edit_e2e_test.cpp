// Where people type most, at the edge of a block: every edit of
// tests/support/edge_edits.h on every page of the test spaces, on a Data
// Center site and on a Cloud site, with LF line ends and saved with CRLF.
// Each edit is applied on its own to a fresh pull, the fake site and the
// page's files reset after it, by the engine in this process (the apply
// command's own calls, over real HTTP to the fake); a sample goes through
// the real binary, every page edited in one apply, and must come out the
// same. Each edit must be written exactly or refused naming a line; the
// counts and every kind of damage are printed per space and edition.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/profile_resolution.h"
#include "edge_edits.h"
#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"
#include "output/errors.h"
#include "provider/provider.h"
#include "records/error_kinds.h"
#include "run_binary.h"
#include "space_editions.h"
#include "sync/apply.h"

namespace velmora::edge_edit {
namespace {

namespace fs = std::filesystem;
using testing::EdgeEdit;
using testing::EdgeJudgement;
using testing::EdgeOutcome;
using testing::EdgeVerdict;
using testing::FixturePage;
using testing::RunResult;

using testing::Edition;

struct Case {
  const FixturePage* page = nullptr;
  EdgeEdit edit;
  bool crlf = false;
  std::string bytes() const { return crlf ? testing::with_crlf(edit.markdown) : edit.markdown; }
};

// The judgements of one space and edition, by verdict and kind.
class Tally {
 public:
  void add(const Case& c, const EdgeJudgement& j) {
    ++counts_[j.verdict];
    if (j.verdict == EdgeVerdict::Exact) return;
    Kind& kind = kinds_[{j.verdict, j.kind}];
    if (kind.examples.size() < 3)
      kind.examples.push_back(c.page->file + (c.crlf ? ", CRLF" : "") + ": " + c.edit.where +
                              (j.detail.empty() || j.verdict == EdgeVerdict::Damaged ? "" : "\n          " + j.detail));
    ++kind.count;
  }
  std::size_t count(EdgeVerdict v) const { return counts_.contains(v) ? counts_.at(v) : 0; }

  std::string report(const std::string& title) const {
    std::size_t all = 0;
    for (const auto& [v, n] : counts_) all += n;
    std::ostringstream out;
    out << title << ": " << all << " cases, " << count(EdgeVerdict::Exact) << " written exactly, "
        << count(EdgeVerdict::Refused) << " refused, " << count(EdgeVerdict::Damaged) << " written otherwise, "
        << count(EdgeVerdict::Failed) << " failed otherwise\n";
    for (EdgeVerdict v : {EdgeVerdict::Refused, EdgeVerdict::Damaged, EdgeVerdict::Failed}) {
      for (const auto& [key, kind] : kinds_) {
        if (key.first != v) continue;
        out << "  " << (v == EdgeVerdict::Refused ? "refused" : v == EdgeVerdict::Damaged ? "written otherwise" : "failed")
            << " (" << kind.count << "): " << key.second << "\n";
        for (const std::string& e : kind.examples) out << "      e.g. " << e << "\n";
      }
    }
    return out.str();
  }

 private:
  struct Kind {
    std::size_t count = 0;
    std::vector<std::string> examples;
  };
  std::map<EdgeVerdict, std::size_t> counts_;
  std::map<std::pair<EdgeVerdict, std::string>, Kind> kinds_;
};

class EdgeEditE2E : public ::testing::TestWithParam<testing::SpaceEdition> {
 protected:
  EdgeEditE2E() : site_(cloud() ? testing::cloud_options() : testing::FakeOptions{}) {
    if (cloud()) testing::add_cloud_routes(site_);
  }

  bool cloud() const { return std::get<1>(GetParam()) == Edition::Cloud; }

  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-edge-edit-e2e");
    fs::create_directories(home_ / "config");
    const auto space = testing::seed_fixture_space(site_, testing::fixture_space_dir(std::get<0>(GetParam())), cloud());
    pages_ = space.pages;
    RunResult pulled = run({"pull", "space", space.key, "docs"});
    ASSERT_EQ(pulled.code, 0) << pulled.err;
    files_ = testing::index_files_by_id(home_ / "docs");
    for (const FixturePage& page : pages_) {
      const fs::path& index = files_.at(page.id);
      pristine_[page.id] = {testing::read_text(index), testing::read_text(index.parent_path() / ".velmora.json")};
      // The bodies as the site holds them.
      before_[page.id] = site_.content(page.id)->body;
    }
    site_.edit([&](auto& contents, auto&) { snapshot_ = contents; });

    EnvOverrides env;
    env.domain = site_.url();
    env.provider = cloud() ? ProviderKind::Cloud : ProviderKind::DataCenter;
    env.auth_type = "bearer";
    env.secret = "test-token";
    http::ClientOptions options;
    options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
    provider_ = new_provider(merge_profile_overrides(env, std::nullopt, "edge"), options);
  }
  void TearDown() override { fs::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(VELMORA_BINARY, args, testing::site_run_options(home_, site_.url(), cloud()));
  }

  // Every edit of every page, as pulled and as saved with CRLF line ends.
  std::vector<std::vector<Case>> cases() const {
    std::vector<std::vector<Case>> out;
    for (const FixturePage& page : pages_) {
      std::vector<Case>& mine = out.emplace_back();
      const auto edits = testing::edge_edits(pristine_.at(page.id).first, [&](std::size_t n) {
        return "Typed edge line " + std::to_string(n) + " of page " + page.id;
      });
      for (bool crlf : {false, true})
        for (const EdgeEdit& edit : edits) mine.push_back(Case{&page, edit, crlf});
    }
    return out;
  }

  // The page's files as pulled and the site as seeded.
  void reset(const std::string& id) {
    const fs::path& index = files_.at(id);
    testing::write_text(index, pristine_.at(id).first);
    testing::write_text(index.parent_path() / ".velmora.json", pristine_.at(id).second);
    site_.edit([&](auto& contents, auto&) { contents = snapshot_; });
    site_.clear_requests();
  }

  EdgeOutcome outcome_of(const std::string& id, const Error* failure) const {
    EdgeOutcome out;
    if (failure != nullptr) {
      out.exit_code = exit_code_for_kind(classify_error_chain(*failure).kind);
      out.message = in_home(failure->display());
    }
    const auto now = site_.content(id);
    out.written = now->version != snapshot_.at(id).version;
    out.stored = now->body;
    return out;
  }

  // Paths as the binary, run in the home, names the tree it is given.
  std::string in_home(std::string message) const {
    for (std::size_t at; (at = message.find(home_.string() + "/")) != std::string::npos;)
      message.erase(at, home_.string().size() + 1);
    return message;
  }

  // One edit applied on its own, as the apply command does it.
  EdgeOutcome apply_in_process(const Case& c) {
    const std::string& id = c.page->id;
    testing::write_text(files_.at(id), c.bytes());
    auto tree = load_apply_tree(home_ / "docs");
    Result<std::vector<PlanItem>> applied =
        tree.ok() ? apply_sync_plan(*provider_, home_ / "docs", std::move(*tree), false, false, false)
                  : Result<std::vector<PlanItem>>(std::move(tree).error());
    EdgeOutcome out = outcome_of(id, applied.ok() ? nullptr : &applied.error());
    reset(id);
    return out;
  }

  // The edited pages of `left` whose index.md a message names.
  std::vector<std::string> pages_named(const std::string& message, const std::map<std::string, const Case*>& left) const {
    std::vector<std::string> out;
    for (const auto& [id, c] : left)
      if (message.find(fs::relative(files_.at(id), home_).string()) != std::string::npos) out.push_back(id);
    return out;
  }

  // One apply of the real binary over one case of every page in `round`.
  // A failure is the outcome of each page it names: those are set back as
  // pulled and the others applied again.
  std::map<std::string, EdgeOutcome> apply_binary(const std::vector<const Case*>& round) {
    std::map<std::string, EdgeOutcome> out;
    std::map<std::string, const Case*> left;
    for (const Case* c : round) {
      left[c->page->id] = c;
      testing::write_text(files_.at(c->page->id), c->bytes());
    }
    while (!left.empty()) {
      RunResult r = run({"apply", "docs", "-y"});
      if (r.code == 0) {
        for (const auto& [id, c] : left) out[id] = outcome_of(id, nullptr);
        break;
      }
      const std::string message = in_home(r.error().is_object() ? r.error().value("message", r.err) : r.err);
      EXPECT_EQ(site_.writes(), 0u) << "a failed apply wrote: " << message;
      const std::vector<std::string> named = pages_named(message, left);
      if (named.empty()) {
        ADD_FAILURE() << "the binary failed naming no edited page: " << message;
        break;
      }
      for (const std::string& id : named) {
        out[id] = outcome_of(id, nullptr);
        out[id].exit_code = r.code;
        out[id].message = message;
        testing::write_text(files_.at(id), pristine_.at(id).first);
        left.erase(id);
      }
    }
    for (const Case* c : round) reset(c->page->id);
    return out;
  }

  testing::FakeConfluence site_;
  fs::path home_;
  std::vector<FixturePage> pages_;
  std::map<std::string, fs::path> files_;
  std::map<std::string, std::pair<std::string, std::string>> pristine_;  // index.md and sidecar
  std::map<std::string, std::string> before_;
  std::map<std::string, testing::FakeContent> snapshot_;
  std::unique_ptr<Provider> provider_;
};

// No edit typed at a block's edge is written otherwise than typed: it is
// written exactly, or refused naming a line.
TEST_P(EdgeEditE2E, EveryEdgeEditIsWrittenExactlyOrRefused) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::vector<Case>> by_page = cases();
  Tally tally;
  std::map<const Case*, EdgeOutcome> in_process;
  std::size_t most = 0;
  for (std::size_t k = 0; k < by_page.size(); ++k) {
    const std::vector<Case>& page_cases = by_page[k];
    EXPECT_FALSE(page_cases.empty()) << "no edit found on " << pages_[k].file;
    most = std::max(most, page_cases.size() / 2);
    for (const Case& c : page_cases) {
      const EdgeOutcome out = apply_in_process(c);
      tally.add(c, testing::judge_edge_edit(c.edit, before_.at(c.page->id), out));
      in_process[&c] = out;
    }
  }
  const double engine_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The sample through the binary, one apply of every page a round: each
  // page's first and second edit, then its first saved with CRLF.
  std::size_t sampled = 0;
  for (const auto& [edit, crlf] : std::vector<std::pair<std::size_t, bool>>{{0, false}, {1, false}, {0, true}}) {
    std::vector<const Case*> batch;
    for (const auto& page_cases : by_page) {
      const std::size_t edits = page_cases.size() / 2;  // then the same again, with CRLF
      if (edit < edits) batch.push_back(&page_cases[edit + (crlf ? edits : 0)]);
    }
    const auto outcomes = apply_binary(batch);
    for (const Case* c : batch) {
      const auto found = outcomes.find(c->page->id);
      if (found == outcomes.end()) continue;
      ++sampled;
      const EdgeOutcome& engine = in_process.at(c);
      const EdgeOutcome& binary = found->second;
      const std::string what = c->page->file + (c->crlf ? ", CRLF" : "") + ": " + c->edit.where;
      EXPECT_EQ(binary.exit_code, engine.exit_code) << what << "\n" << binary.message << "\n" << engine.message;
      EXPECT_EQ(binary.written, engine.written) << what;
      if (binary.written) {
        EXPECT_EQ(binary.stored, engine.stored) << what;
      }
      if (binary.exit_code != 0) {
        EXPECT_NE(binary.message.find(engine.message), std::string::npos)
            << what << "\n" << binary.message << "\n" << engine.message;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::string title = std::get<0>(GetParam()) + (cloud() ? " on Cloud" : " on Data Center");
  std::cout << tally.report(title) << "  " << sampled << " cases also through the binary; " << most
            << " edits on the page with most; " << engine_seconds << " s in the engine, " << seconds << " s in all\n";
  EXPECT_EQ(tally.count(EdgeVerdict::Damaged), 0u);
  EXPECT_EQ(tally.count(EdgeVerdict::Failed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Spaces, EdgeEditE2E, testing::every_space_and_edition(), testing::space_edition_name);

}  // namespace
}  // namespace velmora::edge_edit
