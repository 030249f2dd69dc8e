// Page files saved as editors on Windows and git's core.autocrlf save them
// (CRLF line breaks, a UTF-8 byte-order mark) plan and apply, by the real
// binary against the fake site, as the same text saved with LF; a file
// apply rewrites stays in the form it was saved in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "apply_fixture.h"
#include "run_binary.h"

namespace velmora::apply_test {
namespace {

struct Form {
  const char* name;
  bool byte_order_mark;
  bool crlf;
};

constexpr Form kForms[] = {
    {"LF", false, false}, {"CRLF", false, true}, {"byte-order mark", true, false}, {"both", true, true}};

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// LF text as saved in `form`.
std::string saved_as(std::string_view text, const Form& form) {
  std::string out(form.byte_order_mark ? kMark : "");
  for (char c : text) {
    if (c == '\n' && form.crlf) out += '\r';
    out += c;
  }
  return out;
}

// Whether `bytes` are in `form` through and through, and their text.
std::string text_in_form(std::string bytes, const Form& form) {
  EXPECT_EQ(bytes.starts_with(kMark), form.byte_order_mark) << form.name;
  if (form.byte_order_mark) bytes.erase(0, kMark.size());
  const auto lf = std::count(bytes.begin(), bytes.end(), '\n');
  const auto cr = std::count(bytes.begin(), bytes.end(), '\r');
  EXPECT_EQ(cr, form.crlf ? lf : 0) << form.name << ":\n" << bytes;
  std::erase(bytes, '\r');
  return bytes;
}

// A page whose code block an older release wrote otherwise: an edit of
// that release's Markdown is merged into today's pull, and index.md is
// rewritten with the merge.
const std::string kStored =
    "<p>Backups run at 02:00.</p><ac:structured-macro ac:name=\"code\"><ac:plain-text-body>"
    "<![CDATA[pg_dump prod\n]]></ac:plain-text-body></ac:structured-macro><ul><li>check</li><li>rotate</li></ul>";

class SavedFormsE2E : public ::testing::Test {
 protected:
  void SetUp() override { home_ = testing::fresh_test_dir("velmora-saved-forms"); }
  void TearDown() override { fs::remove_all(home_); }

  testing::RunResult run(testing::FakeConfluence& site, const std::vector<std::string>& args) {
    testing::RunOptions options;
    options.env = testing::profile_env(home_, home_ / "config", site.url());
    options.scratch = home_;
    return testing::run_binary(VELMORA_BINARY, args, options);
  }

  // Pulls space DEV of `site` (one page) into a fresh tree; its page directory.
  fs::path pull(testing::FakeConfluence& site) {
    root_ = home_ / "tree";
    fs::remove_all(root_);
    const auto pulled = run(site, {"pull", "space", "DEV", root_.string()});
    EXPECT_EQ(pulled.code, 0) << pulled.err;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.path().filename() == "index.md") return e.path().parent_path();
    ADD_FAILURE() << "no page pulled";
    return root_;
  }

  std::string details_of_plan(testing::FakeConfluence& site) {
    const auto plan = run(site, {"plan", root_.string()});
    EXPECT_EQ(plan.code, 0) << plan.err;
    return plan.code == 0 ? plan.out_json()["items"][0]["details"].get<std::string>() : plan.err;
  }

  fs::path home_;
  fs::path root_;
};

// Unedited, the page is no change; edited, the edit is sent as it is with
// LF, and the file is left as the user saved it.
TEST_F(SavedFormsE2E, PulledPageResavedReadsAsWithLf) {
  std::map<std::string, std::string> stored, refusals;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    testing::FakeConfluence site;
    site.add_space("DEV", "Development");
    const std::string id = site.add_page("DEV", "Runbook", kStored);
    const fs::path index = pull(site) / "index.md";
    std::string bytes = saved_as(read_file(index), form);
    write_file(index, bytes);

    EXPECT_EQ(details_of_plan(site), "no changes detected");
    const auto unedited = run(site, {"apply", root_.string()});
    ASSERT_EQ(unedited.code, 0) << unedited.err;
    EXPECT_EQ(unedited.out_json()["items"][0]["action"], "noop") << unedited.out;
    EXPECT_EQ(site.writes(), 0u);
    EXPECT_EQ(read_file(index), bytes);

    bytes.replace(bytes.find("02:00"), 5, "03:00");
    bytes += saved_as("\nRestore with pg_restore.\n", {"", false, form.crlf});
    write_file(index, bytes);
    EXPECT_EQ(details_of_plan(site), "changed: body, markdown");
    const auto applied = run(site, {"apply", root_.string()});
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(site.content(id)->version, 2u);
    stored[form.name] = site.content(id)->body;
    EXPECT_EQ(read_file(index), bytes);
    EXPECT_EQ(details_of_plan(site), "no changes detected");

    // A refusal names the line it names with LF.
    write_file(index, bytes + saved_as("\n```velmora-storage\n<p><b>open</p>\n```\n", {"", false, form.crlf}));
    const auto refused = run(site, {"plan", root_.string()});
    EXPECT_EQ(refused.code, 2) << refused.err;
    refusals[form.name] = refused.error()["message"];
  }
  EXPECT_NE(refusals["LF"].find("(raw storage block at line 22)"), std::string::npos) << refusals["LF"];
  for (const Form& form : kForms) EXPECT_EQ(refusals[form.name], refusals["LF"]) << form.name;
  for (const Form& form : kForms) EXPECT_EQ(stored[form.name], stored["LF"]) << form.name;
  EXPECT_NE(stored["LF"].find("<p>Restore with pg_restore.</p>"), std::string::npos) << stored["LF"];
}

// Where apply rewrites index.md (an edit merged into today's pull of the
// page, a new page's space key taken out of its properties), the file keeps
// its line breaks and its mark, and holds what it holds with LF.
TEST_F(SavedFormsE2E, RewrittenFileKeepsItsForm) {
  std::map<std::string, std::string> stored, merged, created;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    testing::FakeConfluence site;
    site.add_space("DEV", "Development");
    const std::string id = site.add_page("DEV", "Runbook", kStored);
    const fs::path dir = pull(site);
    as_older_release(root_, dir, {{"pg_dump prod\n\n~~~", "pg_dump prod\n~~~"}});
    LocalDocument doc = read_doc(dir);
    doc.body += "\n\nRestore with pg_restore.";
    ASSERT_TRUE(write_page_dir(doc).ok());
    write_file(dir / "index.md", saved_as(read_file(dir / "index.md"), form));
    write_page(root_ / "new", {.title = "New", .body = "Fresh\npage.", .properties = {{"space_key", "DEV"}}});
    write_file(root_ / "new" / "index.md", saved_as(read_file(root_ / "new" / "index.md"), form));

    const auto applied = run(site, {"apply", root_.string()});
    ASSERT_EQ(applied.code, 0) << applied.err;
    stored[form.name] = site.content(id)->body;
    merged[form.name] = text_in_form(read_file(dir / "index.md"), form);
    created[form.name] = text_in_form(read_file(root_ / "new" / "index.md"), form);
    EXPECT_EQ(merged[form.name].find("pg_dump prod\n~~~"), std::string::npos) << merged[form.name];
    EXPECT_EQ(created[form.name].find("space_key"), std::string::npos) << created[form.name];
    EXPECT_EQ(details_of_plan(site), "no changes detected");
  }
  for (const Form& form : kForms) {
    EXPECT_EQ(stored[form.name], stored["LF"]) << form.name;
    EXPECT_EQ(merged[form.name], merged["LF"]) << form.name;
    EXPECT_EQ(created[form.name], created["LF"]) << form.name;
  }
}

}  // namespace
}  // namespace velmora::apply_test
