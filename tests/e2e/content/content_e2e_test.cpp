// The content commands run as the real binary against the fake site, with a
// profile taken from the environment only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeConfluence;
using testing::FaultStep;
using testing::RunResult;

class ContentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::fresh_test_dir("velmora-content-e2e");
    fs::create_directories(home_ / "config");
    site_.add_space("DEV", "Development");
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs velmora with `args`; standard input is /dev/null unless
  // `tty_answer` is given, in which case it is a terminal that receives it.
  // A run that does not end within 30 s is killed and fails the test.
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env_extra = {},
          const std::optional<std::string>& tty_answer = std::nullopt, bool close_stdout = false) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    options.tty_input = tty_answer;
    options.close_stdout = close_stdout;
    for (auto& [k, v] : env_extra) options.env[k] = v;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  std::size_t writes() const { return site_.writes(); }

  FakeConfluence site_;
  fs::path home_;
};

void expect_error(const RunResult& r, int code, const std::string& kind) {
  EXPECT_EQ(r.code, code) << r.out << r.err;
  // A question asked at a terminal comes before the report line.
  const json e = r.error();
  ASSERT_TRUE(e.is_object()) << r.err;
  EXPECT_EQ(e["kind"], kind) << r.err;
}

TEST_F(ContentE2E, SpaceListPagesLocallyWithStatusLine) {
  for (int i = 1; i < 5; ++i) site_.add_space("S" + std::to_string(i), "Space " + std::to_string(i));
  auto text = run({"-o", "text", "space", "list", "--limit", "2"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("DEV"), std::string::npos);
  EXPECT_NE(text.out.find("S1"), std::string::npos);
  EXPECT_EQ(text.out.find("S2"), std::string::npos);
  EXPECT_EQ(text.err, "Showing 2 of 5 spaces from offset 0 - use --all to fetch all\n");
  EXPECT_EQ(run({"-o", "text", "--quiet", "space", "list", "--limit", "2"}).err, "");
  EXPECT_EQ(run({"-o", "text", "space", "list", "--offset", "3", "--limit", "2"}).err, "");

  auto j = run({"space", "list", "--limit", "2", "--fields", "key"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.err, "");
  EXPECT_EQ(j.out_json(), json::parse(R"({"items":[{"key":"DEV"},{"key":"S1"}],"limit":2,"offset":0,"total":5})"));

  auto all = run({"space", "list", "--all", "--limit", "2", "--offset", "1"}).out_json();
  EXPECT_EQ(all["items"].size(), 5u);
  EXPECT_EQ(all["limit"], 5);
  EXPECT_EQ(all["offset"], 0);

  auto get = run({"space", "get", "DEV"});
  ASSERT_EQ(get.code, 0) << get.err;
  auto arr = get.out_json();
  ASSERT_TRUE(arr.is_array());
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0]["key"], "DEV");
  expect_error(run({"space", "get", "NOPE"}), 4, "not_found");
}

TEST_F(ContentE2E, SearchTextAndJsonWithFields) {
  site_.add_page("DEV", "Release notes", "<p>hello</p>");
  site_.add_page("DEV", "Other", "<p>x</p>");
  auto j = run({"search", "Release", "--fields", "id,title"});
  ASSERT_EQ(j.code, 0) << j.err;
  auto v = j.out_json();
  ASSERT_EQ(v["items"].size(), 1u);
  EXPECT_EQ(v["items"][0].size(), 2u);
  EXPECT_EQ(v["items"][0]["title"], "Release notes");
  EXPECT_EQ(v["limit"], 20);
  EXPECT_EQ(v["offset"], 0);
  EXPECT_TRUE(v.contains("total"));
  auto text = run({"-o", "text", "search", "Release", "--space", "DEV"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Release notes"), std::string::npos);
  EXPECT_NE(text.out.find("url"), std::string::npos);
  const auto sent = site_.requests_to("/rest/api/content/search");
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().query_value("cql").value_or("").find(R"(text ~ "Release" and space = "DEV")"),
            std::string::npos);
}

// A server caps each search answer below the limit asked; both editions
// fill the limit over as many answers as it takes, from the offset given.
TEST_F(ContentE2E, SearchFillsItsLimitPastTheServersCapOnBothEditions) {
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloud" : "data center");
    FakeConfluence site(cloud ? testing::cloud_options() : testing::FakeOptions{});
    site.add_space("DEV", "Development");
    std::vector<std::string> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(site.add_page("DEV", "Page " + std::to_string(i)));
    testing::FakeOptions options = site.options();
    options.listing_caps["search"] = 3;
    site.set_options(options);
    const auto run_options = testing::site_run_options(home_, site.url(), cloud);
    const auto found = [&](const std::vector<std::string>& window) {
      std::vector<std::string> args{"search", "type = page", "--cql"};
      args.insert(args.end(), window.begin(), window.end());
      auto r = testing::run_binary(VELMORA_BINARY, args, run_options);
      EXPECT_EQ(r.code, 0) << r.err;
      const json v = r.out_json();
      EXPECT_EQ(v["total"], 9);
      std::vector<std::string> got;
      for (const auto& item : v["items"]) got.push_back(item["id"]);
      return got;
    };
    EXPECT_EQ(found({"--limit", "7"}), std::vector<std::string>(ids.begin(), ids.begin() + 7));
    EXPECT_EQ(found({"--limit", "4", "--offset", "2"}), std::vector<std::string>(ids.begin() + 2, ids.begin() + 6));
    EXPECT_EQ(found({"--limit", "10", "--offset", "5"}), std::vector<std::string>(ids.begin() + 5, ids.end()));
  }
}

// A next link naming another origin is followed on the site's own (the
// credentials stay there), and of it only where the next page starts is
// taken: the search goes on with the user's query, not the link's.
TEST_F(ContentE2E, SearchGoesOnWithItsOwnQueryPastANextLinkOnAnotherOrigin) {
  FakeConfluence site(testing::cloud_options());
  site.add_space("DEV", "Development");
  const std::string first = site.add_page("DEV", "Release 1");
  site.add_page("DEV", "Other");
  const std::string second = site.add_page("DEV", "Release 2");
  const std::string third = site.add_page("DEV", "Release 3");
  const auto hit = [](const std::string& id, const std::string& title) {
    return json{{"id", id}, {"type", "page"}, {"status", "current"}, {"title", title}, {"space", {{"key", "DEV"}}}};
  };
  const json answer = {
      {"results", json::array({hit(first, "Release 1"), hit(second, "Release 2")})},
      {"start", 0},
      {"limit", 2},
      {"size", 2},
      {"_links",
       {{"next", "https://elsewhere.example/wiki/rest/api/content/search?next=true&cursor=cur2&cql=type%3Dpage&limit=2"}}}};
  site.add_fault("GET", "/wiki/rest/api/content/search", {FaultStep::status_only(200, answer.dump())});

  auto r = testing::run_binary(VELMORA_BINARY, {"search", "Release", "--limit", "3"},
                               testing::site_run_options(home_, site.url(), true));
  ASSERT_EQ(r.code, 0) << r.err;
  const json found = r.out_json();
  std::vector<std::string> got;
  for (const auto& item : found["items"]) got.push_back(item["id"]);
  EXPECT_EQ(got, (std::vector<std::string>{first, second, third}));
  const auto searches = site.requests_to("/wiki/rest/api/content/search");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[1].query_value("cql"), searches[0].query_value("cql"));
  EXPECT_EQ(searches[1].query_value("cursor"), "cur2");
  EXPECT_EQ(searches[1].query_value("limit"), "2");
}

// A query with a comparison outside quotes reads like CQL; without --cql
// it is searched as words, so the user is told how to ask for CQL.
TEST_F(ContentE2E, SearchSaysWhenAFreeTextQueryReadsLikeCql) {
  site_.add_page("DEV", "Runbook", "<p>x</p>");
  const std::string hint = "this reads like CQL: rerun with --cql\n";
  const struct {
    std::vector<std::string> args;
    bool hinted;
  } cases[] = {
      {{"search", "type=page and label=runbook"}, true},
      {{"search", "label != draft"}, true},
      {{"search", "title ~ Run"}, true},
      {{"search", "created > 2024-01-01", "--space", "DEV"}, true},
      {{"search", "lastmodified<now()"}, true},
      {{"search", "release notes"}, false},
      {{"search", "\"a=b\" and 'c<d'"}, false},
      {{"search", "type=page", "--cql"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"-o", "text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.hinted ? hint : "");
  }
  EXPECT_EQ(run({"-o", "text", "--quiet", "search", "type=page"}).err, "");
}

// A connection failure names its URL once.
TEST_F(ContentE2E, AConnectionFailureNamesItsUrlOnce) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"space", "get", "DEV"},
                                               std::vector<std::string>{"page", "list", "DEV"}}) {
    SCOPED_TRACE(args[0]);
    testing::RunOptions options = testing::site_run_options(home_, "http://127.0.0.1:1", false);
    auto r = testing::run_binary(VELMORA_BINARY, args, options);
    EXPECT_EQ(r.code, 5) << r.err;
    const std::string message = r.error()["message"];
    const std::string context = "request failed for http://127.0.0.1:1/rest/api/";
    ASSERT_EQ(message.rfind(context, 0), 0u) << message;
    EXPECT_EQ(message.find("request failed for", context.size()), std::string::npos) << message;
  }
}

// Direction controls in a title would make a table show another title
// than it holds; they are replaced as other controls are.
TEST_F(ContentE2E, TextTablesReplaceDirectionControlsInTitles) {
  const std::string title = "Invoice \u202Efdp.exe\u202C and \u2066isolated\u2069 \u200Fmarked\u200E \u061C";
  site_.add_page("DEV", title, "<p>x</p>");
  auto text = run({"-o", "text", "page", "list", "DEV"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Invoice \uFFFDfdp.exe\uFFFD and \uFFFDisolated\uFFFD \uFFFDmarked\uFFFD \uFFFD"),
            std::string::npos)
      << text.out;
  for (const char* control : {"\u202E", "\u202C", "\u2066", "\u2069", "\u200F", "\u200E", "\u061C"})
    EXPECT_EQ(text.out.find(control), std::string::npos) << text.out;
  // JSON keeps the title as it is.
  auto j = run({"page", "list", "DEV"});
  EXPECT_EQ(j.out_json()["items"][0]["title"], title);
}

TEST_F(ContentE2E, PageReadsListAndTree) {
  const std::string root = site_.add_page("DEV", "Root", "<p>root</p>");
  const std::string child = site_.add_page("DEV", "Child", "<p>child</p>", root);
  site_.add_page("DEV", "Grandchild", "<p>g</p>", child);

  auto get = run({"page", "get", root});
  ASSERT_EQ(get.code, 0) << get.err;
  auto arr = get.out_json();
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0]["title"], "Root");
  EXPECT_TRUE(arr[0]["body_storage"].is_null());
  auto text = run({"-o", "text", "page", "get", root});
  EXPECT_EQ(text.out.find("body"), std::string::npos);
  auto with_body = run({"-o", "text", "page", "get", root, "--show-body"});
  EXPECT_NE(with_body.out.find("<p>root</p>"), std::string::npos);

  auto list = run({"-o", "text", "page", "list", "DEV", "--limit", "1"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.err, "Showing first 1 of 3 pages - use --all to fetch all\n");
  EXPECT_EQ(run({"-o", "text", "page", "list", "DEV", "--all", "--limit", "1"}).err, "");
  auto lj = run({"page", "list", "DEV", "--offset", "1", "--fields", "id,title"}).out_json();
  EXPECT_EQ(lj["total"], 3);
  EXPECT_EQ(lj["offset"], 1);
  ASSERT_EQ(lj["items"].size(), 2u);
  EXPECT_EQ(lj["items"][0], json({{"id", child}, {"title", "Child"}}));

  auto tree = run({"page", "tree", root}).out_json();
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0]["id"], root);
  auto shallow = run({"page", "tree", root, "--recursive", "false"}).out_json();
  EXPECT_EQ(shallow.size(), 2u);

  expect_error(run({"page", "get", "999999"}), 4, "not_found");
}

TEST_F(ContentE2E, PageUpdateTitleOnlyKeepsTheRest) {
  const std::string parent = site_.add_page("DEV", "Parent");
  const std::string id = site_.add_page("DEV", "Old", "<p>keep me</p>", parent);
  site_.add_label(id, "alpha");
  site_.add_label(id, "beta");
  site_.set_property(id, "owner", "team");
  auto r = run({"page", "update", id, "--title", "New"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto c = site_.content(id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "New");
  EXPECT_EQ(c->body, "<p>keep me</p>");
  EXPECT_EQ(c->labels, (std::vector<std::string>{"alpha", "beta"}));
  ASSERT_EQ(c->properties.count("owner"), 1u);
  EXPECT_EQ(c->properties.at("owner").value, "team");
  EXPECT_EQ(c->parent_id, std::optional<std::string>(parent));
  EXPECT_EQ(c->version, 2u);
  EXPECT_EQ(r.out_json()[0]["title"], "New");

  // Labels merge without duplicates; properties lay over the current ones.
  ASSERT_EQ(run({"page", "update", id, "--label", "beta", "--label", "gamma", "--property", "n=3"}).code, 0);
  c = site_.content(id);
  EXPECT_EQ(c->labels, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(c->properties.at("n").value, 3);
  EXPECT_EQ(c->properties.at("owner").value, "team");

  // Nothing asked: refused before any request.
  site_.clear_requests();
  expect_error(run({"page", "update", id, "--version", "3"}), 2, "invalid_input");
  EXPECT_TRUE(site_.requests().empty());

  // A stale expected version is Confluence's 409.
  expect_error(run({"page", "update", id, "--title", "X", "--version", "1"}), 7, "conflict");
  EXPECT_EQ(site_.content(id)->title, "New");
}

TEST_F(ContentE2E, ClosedStdoutFailsBeforeAnyRequest) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"space", "list"}, {"-o", "text", "space", "list"}, {"page", "create", "Lost", "DEV", "--body", "x"}}) {
    site_.clear_requests();
    const RunResult r = run(args, {}, std::nullopt, true);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("failed to write to standard output: Bad file descriptor (os error 9)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(site_.requests().empty()) << args[0] << " " << args[1];
  }
}

// A change made before the result could not be written stays reported:
// what was done comes first on standard error, then the failure.
TEST_F(ContentE2E, ChangeMadeBeforeTheResultIsLostStaysReported) {
  const std::string page = site_.add_page("DEV", "Home", "<p>home</p>");
  const auto lost = [&](const std::vector<std::string>& args) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site_.url());
    options.scratch = home_;
    options.stdout_file = "/dev/full";
    return testing::run_binary(VELMORA_BINARY, args, options);
  };
  for (const char* output : {"json", "text"}) {
    SCOPED_TRACE(output);
    auto created = lost({"-o", output, "page", "create", std::string("Lost ") + output, "DEV", "--body", "x"});
    EXPECT_EQ(created.code, 1) << created.err;
    std::string id;
    site_.edit([&](auto& contents, auto&) {
      for (const auto& [cid, c] : contents)
        if (c.title == std::string("Lost ") + output) id = cid;
    });
    ASSERT_FALSE(id.empty());
    if (std::string(output) == "json") {
      // One report line still, which says what was done.
      EXPECT_EQ(created.error()["details"]["completed_writes"], json::array({"created page " + id})) << created.err;
      EXPECT_EQ(created.err.find('\n'), created.err.size() - 1) << created.err;
    } else {
      EXPECT_TRUE(created.err.starts_with("created page " + id + "\nerror: failed to write to standard output"))
          << created.err;
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::string done;
  };
  for (const Case& c : std::vector<Case>{
           {{"page", "update", page, "--title", "Start"}, "updated page " + page},
           {{"label", "add", page, "ops"}, "added label `ops` to page " + page},
           {{"pull", "page", page, (home_ / "pulled").string()}, "pulled 1 page(s) into " + (home_ / "pulled").string()},
           {{"page", "delete", page, "--yes"}, "deleted page " + page}}) {
    SCOPED_TRACE(c.done);
    std::vector<std::string> args{"-o", "text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = lost(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.done + "\nerror: ")) << r.err;
  }
}

// Markdown the converter refuses names the file given and the line; a
// language with a title keeps the title in the code macro.
TEST_F(ContentE2E, BodyFileConversionFailureNamesTheFileAndLine) {
  const fs::path file = home_ / "page.md";
  {
    std::ofstream(file) << "Intro\n\n~~~~velmora-layout-section single\n--- cell ---\nleft\n";
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"page", "create", "Laid out", "DEV", "--body-file", file.string()},
        std::vector<std::string>{"blog", "create", "Laid out", "DEV", "--body-file", file.string()}}) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    expect_error(r, 2, "invalid_input");
    EXPECT_EQ(r.error()["message"],
              "document " + file.string() + " (line 3): unterminated velmora layout section `single`");
    EXPECT_EQ(r.error()["hint"], "fix the Markdown at that line and rerun");
  }
  auto escaped = run({"page", "create", "Raw", "DEV", "--body", "Intro\n\nsee <ri:page ri:content-title=\"X\"/>"});
  expect_error(escaped, 2, "invalid_input");
  EXPECT_EQ(escaped.error()["message"],
            "document --body (line 3): raw Confluence XML was escaped during Markdown conversion");
  EXPECT_EQ(escaped.error()["hint"], "fix the Markdown at that line and rerun");
  auto unbalanced = run({"page", "create", "Raw", "DEV", "--body", "Intro\n\n```velmora-storage\n<p><b>open</p>\n```"});
  expect_error(unbalanced, 2, "invalid_input");
  EXPECT_EQ(unbalanced.error()["message"],
            "document --body (line 3): the Markdown does not convert to well-formed storage");
  EXPECT_EQ(writes(), 0u);

  auto titled = run({"page", "create", "Titled", "DEV", "--body", "```python title=\"Setup & run\"\nprint(1)\n```"});
  ASSERT_EQ(titled.code, 0) << titled.err;
  EXPECT_EQ(site_.content(titled.out_json()[0]["id"])->body,
            "<ac:structured-macro ac:name=\"code\"><ac:parameter ac:name=\"language\">python</ac:parameter>"
            "<ac:parameter ac:name=\"title\">Setup &amp; run</ac:parameter><ac:plain-text-body><![CDATA[print(1)]]>"
            "</ac:plain-text-body></ac:structured-macro>");
}

// A body file saved with CRLF or a byte-order mark (by an editor on
// Windows, or checked out with git's core.autocrlf) stores what the file
// saved with LF stores, in every command that takes one and in both formats.
TEST_F(ContentE2E, BodyFileSavedWithCrlfOrAMarkStoresWhatItStoresWithLf) {
  const std::string markdown =
      "# Steps\n\nRun it  \nnow:\n\n```bash\nmake deploy\n```\n\n- one\n- two\n\n"
      ":::velmora-info\nTake care.\n:::\n\n```velmora-storage\n<p>kept\nas is</p>\n```\n";
  const std::string storage = "<p>stored\nbody</p>\n";
  const struct Form {
    const char* name;
    bool mark, crlf;
  } forms[] = {{"LF", false, false}, {"CRLF", false, true}, {"mark", true, false}, {"both", true, true}};
  const auto saved = [&](const std::string& text, const Form& form) {
    const fs::path file = home_ / (std::string(form.name) + ".md");
    std::string bytes = form.mark ? "\xEF\xBB\xBF" : "";
    for (char c : text) bytes += c == '\n' && form.crlf ? std::string("\r\n") : std::string(1, c);
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  };
  const std::string page = site_.add_page("DEV", "Discussed");
  std::map<std::string, std::vector<std::string>> stored;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    auto created = run({"page", "create", std::string("Steps ") + form.name, "DEV", "--body-file", saved(markdown, form)});
    ASSERT_EQ(created.code, 0) << created.err;
    const std::string id = created.out_json()[0]["id"];
    stored[form.name].push_back(site_.content(id)->body);
    auto comment = run({"comment", "add", page, "--body-file", saved(markdown, form)});
    ASSERT_EQ(comment.code, 0) << comment.err;
    auto updated = run({"page", "update", id, "--body-file", saved(storage, form), "--format", "storage"});
    ASSERT_EQ(updated.code, 0) << updated.err;
    stored[form.name].push_back(site_.content(comment.out_json()[0]["id"])->body);
    stored[form.name].push_back(site_.content(id)->body);
  }
  EXPECT_NE(stored["LF"][0].find("<h1>Steps</h1>"), std::string::npos) << stored["LF"][0];
  EXPECT_EQ(stored["LF"][2], storage);
  for (const Form& form : forms) EXPECT_EQ(stored[form.name], stored["LF"]) << form.name;
}

TEST_F(ContentE2E, PageCreateConvertsMarkdownAndDeleteConfirms) {
  auto created = run({"page", "create", "Fresh", "DEV", "--body", "# Heading", "--label", "x"});
  ASSERT_EQ(created.code, 0) << created.err;
  auto rec = created.out_json()[0];
  const std::string id = rec["id"];
  EXPECT_NE(site_.content(id)->body.find("<h1"), std::string::npos);
  EXPECT_EQ(site_.content(id)->labels, std::vector<std::string>{"x"});

  auto storage = run({"-o", "text", "page", "create", "Raw", "DEV", "--body", "<p>as typed</p>",
                      "--format", "storage"});
  ASSERT_EQ(storage.code, 0) << storage.err;
  EXPECT_NE(storage.out.find("body"), std::string::npos);

  // Standard input closed at once is an empty body; a missing file is not_found.
  auto from_stdin = run({"page", "create", "Empty", "DEV", "--body-file", "-", "--format", "storage"});
  ASSERT_EQ(from_stdin.code, 0) << from_stdin.err;
  EXPECT_EQ(site_.content(from_stdin.out_json()[0]["id"])->body, "");
  site_.clear_requests();
  auto absent = run({"page", "create", "Nope", "DEV", "--body-file", (home_ / "absent.md").string()});
  expect_error(absent, 4, "not_found");
  EXPECT_NE(absent.err.find("failed to read " + (home_ / "absent.md").string()), std::string::npos);
  EXPECT_EQ(writes(), 0u);

  // Without a terminal the question becomes the error.
  auto refused = run({"page", "delete", id});
  expect_error(refused, 2, "confirmation_required");
  EXPECT_EQ(json::parse(refused.err)["error"]["message"], "Delete page " + id + "?");
  EXPECT_EQ(json::parse(refused.err)["error"]["hint"], "Re-run with --yes to confirm.");
  EXPECT_TRUE(site_.content(id));

  // At a terminal anything but "y" cancels.
  auto declined = run({"page", "delete", id}, {}, std::string("n\n"));
  expect_error(declined, 2, "confirmation_required");
  EXPECT_NE(declined.err.find("operation cancelled; no changes were made"), std::string::npos);
  EXPECT_TRUE(site_.content(id));

  auto yes = run({"page", "delete", "DEV:Fresh", "--yes"});
  ASSERT_EQ(yes.code, 0) << yes.err;
  EXPECT_EQ(yes.out_json(), json({{"deleted", true}, {"id", id}}));
  EXPECT_FALSE(site_.content(id) && site_.content(id)->status == "current");
}

TEST_F(ContentE2E, PageCreateDraftReadsTheDraftBackAsTheServiceServesIt) {
  // A draft never published has no label or property listing (404); its
  // labels come with the draft itself.
  auto created = run({"page", "create", "Sketch", "DEV", "--body", "<p>s</p>", "--format", "storage", "--status",
                      "draft", "--label", "wip"});
  ASSERT_EQ(created.code, 0) << created.err;
  const json rec = created.out_json()[0];
  EXPECT_EQ(rec["status"], "draft");
  EXPECT_EQ(rec["title"], "Sketch");
  EXPECT_EQ(rec["body_storage"], "<p>s</p>");
  EXPECT_EQ(rec["labels"], json::array({"wip"}));
  const auto stored = site_.content(rec["id"]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "draft");
  EXPECT_EQ(stored->labels, std::vector<std::string>{"wip"});
  // Created once.
  std::size_t posts = 0;
  for (const auto& r : site_.requests())
    if (r.method == "POST" && r.path == "/rest/api/content") ++posts;
  EXPECT_EQ(posts, 1u);
}

TEST_F(ContentE2E, BlogCycle) {
  for (int i = 0; i < 3; ++i) site_.add_blog_post("DEV", "Post " + std::to_string(i), "<p>b</p>");
  auto list = run({"-o", "text", "blog", "list", "DEV", "--limit", "2"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("blogpost"), std::string::npos);
  EXPECT_EQ(list.err, "Showing first 2 of 3 blog posts - use --all to fetch all\n");

  auto created = run({"blog", "create", "News", "DEV", "--body", "<p>n</p>", "--format",
                      "storage", "--property", "k=v"});
  ASSERT_EQ(created.code, 0) << created.err;
  const std::string id = created.out_json()[0]["id"];
  EXPECT_EQ(created.out_json()[0]["kind"], "blog_post");
  EXPECT_EQ(created.out_json()[0]["body_storage"], "<p>n</p>");

  // Only the status changes; the read-back of the published post still works.
  auto updated = run({"blog", "update", id, "--status", "draft"});
  ASSERT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(updated.out_json()[0]["status"], "draft") << updated.out;
  EXPECT_EQ(updated.out_json()[0]["title"], "News");
  auto c = site_.content(id);
  EXPECT_EQ(c->status, "draft");
  EXPECT_EQ(c->title, "News");
  EXPECT_EQ(c->body, "<p>n</p>");
  EXPECT_EQ(c->properties.at("k").value, "v");

  auto renamed = run({"blog", "update", id, "--title", "Renamed"});
  ASSERT_EQ(renamed.code, 0) << renamed.err;
  c = site_.content(id);
  EXPECT_EQ(c->title, "Renamed");
  EXPECT_EQ(c->status, "draft");

  auto del = run({"-o", "text", "blog", "delete", id, "--yes"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, "Deleted blog post\n");
}

TEST_F(ContentE2E, LabelsListAddRemove) {
  const std::string id = site_.add_page("DEV", "Labelled");
  for (auto l : {"a", "b", "c", "d", "e"}) site_.add_label(id, l);
  auto text = run({"-o", "text", "label", "list", id, "--offset", "1", "--limit", "2"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "b\nc\n");
  auto j = run({"label", "list", id, "--offset", "1", "--limit", "2"}).out_json();
  EXPECT_EQ(j, json::parse(R"({"items":[{"label":"b"},{"label":"c"}],"limit":2,"offset":1,"total":5})"));
  EXPECT_EQ(run({"label", "list", id, "--fields", "other", "--limit", "1"}).out_json()["items"][0], json::object());

  auto add = run({"-o", "text", "label", "add", id, "new"});
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out, "Added label\n");
  expect_error(run({"label", "remove", id, "a"}), 2, "confirmation_required");
  auto removed = run({"label", "remove", id, "a", "--yes"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out_json(), json({{"label", "a"}, {"removed", true}}));
  EXPECT_EQ(site_.content(id)->labels, (std::vector<std::string>{"b", "c", "d", "e", "new"}));
}

TEST_F(ContentE2E, CommentsAndTheirIdsOnly) {
  const std::string page = site_.add_page("DEV", "Discussed");
  site_.add_comment(page, "<p>first</p>");
  auto add = run({"comment", "add", page, "--body", "<p>second</p>", "--format", "storage"});
  ASSERT_EQ(add.code, 0) << add.err;
  const std::string cid = add.out_json()[0]["id"];
  auto list = run({"comment", "list", page});
  EXPECT_EQ(list.out_json()["total"], 2);
  auto text = run({"-o", "text", "comment", "list", page});
  EXPECT_NE(text.out.find("+00:00"), std::string::npos);

  expect_error(run({"comment", "add", page}), 2, "invalid_input");

  auto updated = run({"-o", "text", "comment", "update", cid, "--body", "<p>edited</p>", "--format", "storage"});
  ASSERT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(site_.content(cid)->body, "<p>edited</p>");

  // An ID that names a page is refused: the page stays.
  const json hit = {{"results", {{{"id", page}, {"type", "page"}, {"title", "Discussed"}, {"status", "current"},
                                  {"space", {{"key", "DEV"}}}, {"_links", json::object()}}}},
                    {"limit", 25}, {"size", 1}, {"totalSize", 1}, {"_links", json::object()}};
  site_.add_fault("GET", "/rest/api/content/search", {FaultStep::status_only(200, hit.dump())});
  site_.clear_requests();
  auto refused = run({"comment", "delete", page, "--yes"});
  expect_error(refused, 2, "invalid_input");
  EXPECT_EQ(json::parse(refused.err)["error"]["message"], "content " + page + " is a page, not a comment");
  EXPECT_EQ(writes(), 0u);
  EXPECT_TRUE(site_.content(page));

  auto del = run({"comment", "delete", cid, "--yes"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out_json(), json({{"comment_id", cid}, {"deleted", true}}));
}

TEST_F(ContentE2E, PropertiesSetGetDelete) {
  const std::string id = site_.add_page("DEV", "Props");
  struct Case {
    std::vector<std::string> extra;
    json stored;
  };
  const std::vector<Case> cases = {{{"42"}, 42}, {{"42", "--raw"}, "42"}, {{"abc"}, "abc"}, {{"\"abc\""}, "abc"},
                                   {{""}, ""}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"property", "set", id, "k"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(site_.content(id)->properties.at("k").value, c.stored) << c.extra[0];
  }
  site_.set_property(id, "obj", json::parse(R"({"a": [1, 2]})"));
  auto text = run({"-o", "text", "property", "get", id, "obj"});
  EXPECT_NE(text.out.find(R"({"a":[1,2]})"), std::string::npos) << text.out;
  auto list = run({"property", "list", id, "--offset", "10"}).out_json();
  EXPECT_EQ(list["total"], 2);
  EXPECT_TRUE(list["items"].empty());
  auto missing = run({"property", "get", id, "nope"});
  expect_error(missing, 4, "not_found");
  EXPECT_EQ(missing.out, "");
  auto del = run({"-o", "text", "property", "delete", id, "k", "--yes"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, "Deleted property\n");
  EXPECT_EQ(site_.content(id)->properties.count("k"), 0u);
}

TEST_F(ContentE2E, AttachmentsUploadDownloadDelete) {
  const std::string page = site_.add_page("DEV", "Files");
  for (auto n : {"one.txt", "two.txt", "three.txt"}) std::ofstream(home_ / n) << "data of " << n;

  // A missing file stops everything before the first request.
  site_.clear_requests();
  auto missing = run({"attachment", "upload", page, "--file", (home_ / "one.txt").string(), "--file", (home_ / "absent.txt").string()});
  expect_error(missing, 4, "not_found");
  EXPECT_NE(missing.err.find("absent.txt"), std::string::npos);
  EXPECT_TRUE(site_.requests().empty());
  expect_error(run({"attachment", "upload", page, "--file", home_.string()}), 2, "invalid_input");

  // The server refuses the second of three: the first stays, the details say so.
  site_.add_fault("POST", "/rest/api/content/" + page + "/child/attachment",
                  {FaultStep::pass(), FaultStep::status_only(404, R"({"message":"gone"})")});
  auto partial = run({"attachment", "upload", page, "--file", (home_ / "one.txt").string(), "--file",
                      (home_ / "two.txt").string(), "--file", (home_ / "three.txt").string()});
  expect_error(partial, 4, "not_found");
  const json e = json::parse(partial.err)["error"];
  EXPECT_NE(e["message"].get<std::string>().find("after 1/3 completed"), std::string::npos) << e;
  EXPECT_EQ(e["details"]["operation"], "attachment_upload");
  EXPECT_EQ(e["details"]["completed_count"], 1);
  EXPECT_EQ(e["details"]["requested_count"], 3);
  EXPECT_EQ(e["details"]["completed_items"], json::array({"one.txt"}));
  EXPECT_EQ(e["details"]["failed_path"], (home_ / "two.txt").string());
  site_.clear_faults();

  auto list = run({"attachment", "list", page}).out_json();
  ASSERT_EQ(list["total"], 1);
  const std::string att = list["items"][0]["id"];

  // An existing output is not replaced without --force, and nothing is asked of the server.
  const fs::path target = home_ / "out.txt";
  std::ofstream(target) << "precious";
  site_.clear_requests();
  expect_error(run({"attachment", "download", page, att, target.string()}), 7, "conflict");
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(testing::read_text(target), "precious");

  // A failed forced download leaves the existing file whole.
  site_.add_fault("GET", "/download/*", {FaultStep::status_only(500), FaultStep::status_only(500),
                                         FaultStep::status_only(500), FaultStep::status_only(500)});
  expect_error(run({"attachment", "download", page, att, target.string(), "--force"}), 5, "api_error");
  EXPECT_EQ(testing::read_text(target), "precious");
  site_.clear_faults();

  auto forced = run({"-o", "text", "attachment", "download", page, att, target.string(), "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.out, "Downloaded to " + target.string() + "\n");
  EXPECT_EQ(testing::read_text(target), "data of one.txt");
  const fs::path nested = home_ / "a" / "b" / "c.txt";
  auto fresh = run({"attachment", "download", page, att, nested.string()});
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out_json(), json({{"downloaded", true}, {"path", nested.string()}}));
  EXPECT_EQ(testing::read_text(nested), "data of one.txt");

  auto del = run({"-o", "text", "attachment", "delete", page, att, "--yes"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, "Deleted attachment\n");
}

TEST_F(ContentE2E, ReadOnlyProfileRefusesEveryWrite) {
  const std::string page = site_.add_page("DEV", "Guarded", "<p>b</p>");
  const std::string blog = site_.add_blog_post("DEV", "Post");
  const std::string comment = site_.add_comment(page, "<p>c</p>");
  site_.add_label(page, "keep");
  site_.set_property(page, "k", 1);
  const std::string att = site_.add_attachment(page, "f.txt", "x");
  std::ofstream(home_ / "up.txt") << "u";
  const std::vector<std::vector<std::string>> writes_asked = {
      {"page", "create", "T", "DEV", "--body", "x"},
      {"page", "update", page, "--title", "T"},
      {"page", "move", page, blog},
      {"page", "delete", page, "--yes"},
      {"blog", "create", "T", "DEV", "--body", "x"},
      {"blog", "update", blog, "--title", "T"},
      {"blog", "delete", blog, "--yes"},
      {"label", "add", page, "x"},
      {"label", "remove", page, "keep", "--yes"},
      {"comment", "add", page, "--body", "x"},
      {"comment", "update", comment, "--body", "x"},
      {"comment", "delete", comment, "--yes"},
      {"property", "set", page, "k", "2"},
      {"property", "delete", page, "k", "--yes"},
      {"attachment", "upload", page, "--file", (home_ / "up.txt").string()},
      {"attachment", "delete", page, att, "--yes"},
  };
  site_.clear_requests();
  for (const auto& args : writes_asked) {
    auto r = run(args, {{"VELMORA_READ_ONLY", "1"}});
    SCOPED_TRACE(args[0] + " " + args[1]);
    expect_error(r, 2, "read_only");
  }
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(site_.content(page)->title, "Guarded");
  EXPECT_EQ(site_.content(page)->labels, std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace velmora
