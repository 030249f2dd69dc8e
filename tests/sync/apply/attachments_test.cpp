// Attachments during apply: the drift checks of the preflight, uploads with
// replace, deletions only when asked, and the attachment map rebuilt from
// what the server holds afterwards.
#include <functional>

#include "apply_env.h"

#include <map>
#include <set>

namespace velmora::apply_test {
namespace {

class ApplyAttachments : public ApplyTest {
 public:
  // One pulled page "Alpha" with remote attachments, sealed so the local
  // files equal the remote ones.
  void pulled_page(const std::map<std::string, std::string>& files) {
    id_ = site_.add_page("DEV", "Alpha", "<p>a</p>");
    for (const auto& [name, bytes] : files) site_.add_attachment(id_, name, bytes, "text/plain");
    write_page(dir(), {.title = "Alpha", .body = "a", .content_id = id_, .attachments = files});
    seal_as_pulled(root_, site_);
    site_.clear_requests();
  }
  fs::path dir() const { return root_ / "alpha"; }
  fs::path file(const std::string& name) const { return dir() / "attachments" / name; }
  std::string remote_id(const std::string& title) const {
    for (const auto& a : remote_attachments(site_, id_))
      if (a.title == title) return a.id;
    return "";
  }
  void set_remote_bytes(const std::string& title, const std::string& bytes) {
    const std::string id = remote_id(title);
    site_.edit([&](auto& contents, auto&) {
      contents[id].body = bytes;
      contents[id].version += 1;
    });
  }
  void remove_remote(const std::string& title) {
    const std::string id = remote_id(title);
    site_.edit([&](auto& contents, auto&) { contents.erase(id); });
  }

  std::string id_;
};

TEST_F(ApplyAttachments, UploadsNewAndChangedFilesAndDeletesOnlyWhenAsked) {
  pulled_page({{"keep.txt", "same"}, {"change.txt", "old"}, {"gone.txt", "bye"}});
  const std::string change_id = remote_id("change.txt");
  const std::string gone_id = remote_id("gone.txt");
  write_file(file("change.txt"), "new");
  write_file(file("add.txt"), "added");
  fs::remove(file("gone.txt"));

  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  const std::string add_id = remote_id("add.txt");
  EXPECT_EQ((*items)[0], (PlanItem{PlanAction::UploadAttachment, "add.txt", add_id, file("add.txt"),
                                   "attachment uploaded or replaced", std::nullopt}));
  EXPECT_EQ((*items)[1], (PlanItem{PlanAction::UploadAttachment, "change.txt", change_id, file("change.txt"),
                                   "attachment uploaded or replaced", std::nullopt}));
  // Replaced in place: same attachment, new data and version.
  EXPECT_EQ(site_.content(change_id)->body, "new");
  EXPECT_EQ(site_.content(change_id)->version, 2u);
  EXPECT_TRUE(site_.content(gone_id).has_value());
  for (const auto& r : site_.requests()) {
    if (r.method != "POST") continue;
    std::map<std::string, std::string> parts;
    for (const auto& p : r.parts) parts[p.name] = p.content;
    EXPECT_EQ(parts["comment"], "Uploaded via velmora-cli");
    EXPECT_EQ(parts["minorEdit"], "false");
  }

  // The map lists the local files, and the pulled one removed locally as
  // it was pulled: its deletion is still pending.
  LocalDocument doc = read_doc(dir());
  ASSERT_EQ(doc.sidecar.attachment_map.size(), 4u);
  const AttachmentState& changed = doc.sidecar.attachment_map.at("change.txt");
  EXPECT_EQ(changed.id, change_id);
  EXPECT_EQ(changed.file_name, "change.txt");
  EXPECT_EQ(changed.remote_version, 2u);
  EXPECT_EQ(changed.sha256, sha256_hex("new"));
  EXPECT_EQ(doc.sidecar.attachment_map.at("add.txt").sha256, sha256_hex("added"));
  const AttachmentState& gone = doc.sidecar.attachment_map.at("gone.txt");
  EXPECT_EQ(gone.id, gone_id);
  EXPECT_EQ(gone.sha256, sha256_hex("bye"));

  // A later run with --delete-remote still knows the removal and applies it.
  site_.clear_requests();
  auto later = apply(true);
  ASSERT_TRUE(later.ok()) << later.error().display();
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].action, PlanAction::DeleteAttachment);
  EXPECT_EQ((*later)[0].title, "gone.txt");
  EXPECT_FALSE(site_.content(gone_id).has_value());
  EXPECT_EQ(read_doc(dir()).sidecar.attachment_map.count("gone.txt"), 0u);
  // Local files are never touched.
  EXPECT_EQ(read_file(file("keep.txt")), "same");
}

// A link in or as the attachments folder points outside the tree; its
// target is never uploaded, and plan and apply name the link.
TEST_F(ApplyAttachments, SymbolicLinksAreRefusedBeforeAnyChange) {
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::create_directories(outside);
  write_file(outside / "id_ed25519", "PRIVATE KEY");
  struct Case {
    const char* name;
    std::function<fs::path(ApplyAttachments&)> link;  // returns the link's path
  };
  const std::vector<Case> cases = {
      {"linked folder",
       [&](ApplyAttachments& t) {
         fs::remove_all(t.dir() / "attachments");
         fs::create_directory_symlink(outside, t.dir() / "attachments");
         return t.dir() / "attachments";
       }},
      {"linked file",
       [&](ApplyAttachments& t) {
         fs::create_symlink(outside / "id_ed25519", t.file("key.txt"));
         return t.file("key.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    pulled_page({{"a.txt", "alpha"}});
    const fs::path link = c.link(*this);
    const std::string message = "attachment path `" + link.string() + "` is a symbolic link";
    auto plan = build_local_plan(root_, false, false, false);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().display(), message);
    auto items = apply();
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().display(), message);
    EXPECT_EQ(writes(), 0u);
  }
  fs::remove_all(outside);
}

// Which of two attachments of one title an upload replaces is the server's
// choice; apply replaces neither, even when forced.
TEST_F(ApplyAttachments, AttachmentsSharingATitleAreNeverReplaced) {
  id_ = site_.add_page("DEV", "Alpha", "<p>a</p>");
  const std::string first = site_.add_attachment(id_, "a.txt", "one", "text/plain");
  const std::string second = site_.add_attachment(id_, "a.txt", "two", "text/plain");
  write_page(dir(), {.title = "Alpha", .body = "a", .content_id = id_, .attachments = {{"a.txt", "changed"}}});
  seal_as_pulled(root_, site_);
  site_.clear_requests();
  ::testing::internal::CaptureStderr();
  auto items = apply(false, true);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(items.ok()) << items.error().display();
  EXPECT_NE(warned.find("share the name `a.txt`; the local file was not uploaded"), std::string::npos) << warned;
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(site_.content(first)->body, "one");
  EXPECT_EQ(site_.content(second)->body, "two");
  const AttachmentState kept = read_doc(dir()).sidecar.attachment_map.at("a.txt");
  EXPECT_EQ(kept.id, first);
  EXPECT_EQ(kept.shared_title, true);

  // Plan says what apply did; once the file is the kept one's bytes again,
  // neither has anything to say.
  auto planned = build_local_plan(root_, false, false, false);
  ASSERT_TRUE(planned.ok()) << planned.error().display();
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ((*planned)[0].action, PlanAction::Noop);
  EXPECT_EQ((*planned)[0].details, "attachments of the page share this name, so the local file is not uploaded");
  write_file(file("a.txt"), "one");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(apply().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(writes(), 0u);
}

// How many times each GET of `requests` was sent.
std::map<std::string, int> get_counts(const std::vector<testing::RecordedRequest>& requests) {
  std::map<std::string, int> counts;
  for (const auto& r : requests)
    if (r.method == "GET") ++counts[r.target];
  return counts;
}

TEST_F(ApplyAttachments, NothingIsAskedTwiceUntilItIsWritten) {
  pulled_page({{"a.txt", "one"}, {"b.txt", "two"}});
  const fs::path other = root_ / "beta";
  const std::string beta = site_.add_page("DEV", "Beta", "<p>b</p>");
  site_.add_attachment(beta, "c.txt", "three", "text/plain");
  write_page(other, {.title = "Beta", .body = "b", .content_id = beta, .attachments = {{"c.txt", "three"}}});
  seal_as_pulled(root_, site_);
  site_.clear_requests();

  // One edit of a body, nothing to upload: every record, listing and
  // attachment is read once.
  LocalDocument edited = read_doc(other);
  edited.body = "b edited";
  ASSERT_TRUE(write_page_dir(edited).ok());
  auto items = apply();
  ASSERT_TRUE(items.ok()) << items.error().display();
  // No GET is sent again before a write: not the download links, nor the
  // edited page's labels and properties around its update.
  std::set<std::string> since_write;
  std::vector<std::string> repeated;
  for (const auto& r : site_.requests()) {
    if (r.method != "GET") {
      since_write.clear();
      continue;
    }
    if (!since_write.insert(r.target).second) repeated.push_back(r.target);
  }
  EXPECT_EQ(repeated, std::vector<std::string>{});
  // The page left alone is not asked anything; the edited one's
  // attachments neither, as none of them is written.
  for (const auto& r : site_.requests()) {
    EXPECT_EQ(r.target.find(id_), std::string::npos) << r.target;
    EXPECT_EQ(r.target.find("attachment"), std::string::npos) << r.target;
  }

  site_.clear_requests();
  write_file(file("a.txt"), "changed");
  auto uploaded = apply();
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().display();
  // After an upload the page's attachments are read again, and the map
  // holds what the server now has.
  const auto after = get_counts(site_.requests());
  EXPECT_EQ(after.count("/download/attachments/" + id_ + "/a.txt?version=2&api=v2"), 1u);
  EXPECT_EQ(read_doc(dir()).sidecar.attachment_map.at("a.txt").sha256, sha256_hex("changed"));
}

TEST_F(ApplyAttachments, DeletesOnlyWhatWasPulledAndThenRemovedLocally) {
  struct Case {
    const char* name;
    std::function<void(ApplyAttachments&)> change;
    std::vector<std::string> deleted;    // titles deleted remotely
    std::vector<std::string> remaining;  // remote titles afterwards
    std::vector<std::string> mapped;     // the attachment map afterwards
  };
  const std::vector<Case> cases{
      {"pulled, then removed locally", [](auto& t) { fs::remove(t.file("a.txt")); }, {"a.txt"}, {"b.txt"}, {"b.txt"}},
      {"added remotely since the pull", [](auto& t) { t.site_.add_attachment(t.id_, "r.txt", "remote"); }, {},
       {"a.txt", "b.txt", "r.txt"}, {"a.txt", "b.txt"}},
      {"removed locally, replaced remotely by a new attachment of that name",
       [](auto& t) {
         fs::remove(t.file("a.txt"));
         t.remove_remote("a.txt");
         t.site_.add_attachment(t.id_, "a.txt", "theirs");
       },
       {}, {"a.txt", "b.txt"}, {"b.txt"}},
      // An absent folder says nothing about which files were removed: the
      // page is left as it is, its map too.
      {"attachments folder removed", [](auto& t) { fs::remove_all(t.dir() / "attachments"); }, {},
       {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    pulled_page({{"a.txt", "pulled a"}, {"b.txt", "pulled b"}});
    c.change(*this);
    // --force: the rule holds even past the drift checks.
    auto items = apply(true, true);
    ASSERT_TRUE(items.ok()) << items.error().display();
    std::vector<std::string> deleted;
    for (const auto& item : *items)
      if (item.action == PlanAction::DeleteAttachment) deleted.push_back(item.title);
    EXPECT_EQ(deleted, c.deleted);
    std::vector<std::string> remaining;
    for (const auto& a : remote_attachments(site_, id_)) remaining.push_back(a.title);
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, c.remaining);
    std::vector<std::string> mapped;
    for (const auto& [name, state] : read_doc(dir()).sidecar.attachment_map) mapped.push_back(name);
    EXPECT_EQ(mapped, c.mapped);
  }
}

// The reported fault: an apply after a colleague's upload recorded it as if
// pulled, and the next --delete-remote deleted it without a drift warning.
TEST_F(ApplyAttachments, ColleaguesAttachmentSurvivesAnApplyThenDeleteRemote) {
  pulled_page({{"a.txt", "pulled"}});
  site_.add_attachment(id_, "theirs.txt", "colleague");
  LocalDocument doc = read_doc(dir());
  doc.body = "edited";
  ASSERT_TRUE(write_page_dir(doc).ok());

  auto edited = apply();
  ASSERT_TRUE(edited.ok()) << edited.error().display();
  EXPECT_EQ(site_.content(id_)->body, "<p>edited</p>");
  EXPECT_EQ(read_doc(dir()).sidecar.attachment_map.count("theirs.txt"), 0u);

  // Nothing was removed locally: the page is not even looked at, and the
  // colleague's file stays, forced or not.
  site_.clear_requests();
  auto later = apply(true);
  ASSERT_TRUE(later.ok()) << later.error().display();
  EXPECT_TRUE(site_.requests().empty());
  auto forced = apply(true, true);
  ASSERT_TRUE(forced.ok()) << forced.error().display();
  EXPECT_FALSE(remote_id("theirs.txt").empty());
}

TEST_F(ApplyAttachments, RemoteChangesSinceThePullAreDrift) {
  struct Case {
    const char* name;
    std::function<void(ApplyAttachments&)> change;
    bool delete_remote;
    std::optional<std::string> drifted;  // absent: no drift
  };
  // Only what this run uploads or deletes is compared: a remote change of
  // an attachment left alone locally is no conflict.
  const std::vector<Case> cases{
      {"removed remotely, changed locally",
       [](auto& t) {
         t.remove_remote("a.txt");
         write_file(t.file("a.txt"), "local edit");
       },
       false, "a.txt"},
      {"removed remotely, untouched locally", [](auto& t) { t.remove_remote("a.txt"); }, true, std::nullopt},
      {"removed on both sides",
       [](auto& t) {
         t.remove_remote("a.txt");
         fs::remove(t.file("a.txt"));
       },
       true, std::nullopt},
      {"changed on both sides",
       [](auto& t) {
         t.set_remote_bytes("a.txt", "remote edit");
         write_file(t.file("a.txt"), "local edit");
       },
       false, "a.txt"},
      {"changed remotely, untouched locally", [](auto& t) { t.set_remote_bytes("a.txt", "remote edit"); }, true,
       std::nullopt},
      {"changed remotely, removed locally, deletions on",
       [](auto& t) {
         t.set_remote_bytes("a.txt", "remote edit");
         fs::remove(t.file("a.txt"));
       },
       true, "a.txt"},
      {"changed to what the local file now holds",
       [](auto& t) {
         t.set_remote_bytes("a.txt", "same edit");
         write_file(t.file("a.txt"), "same edit");
       },
       false, std::nullopt},
      {"added on both sides with other bytes",
       [](auto& t) {
         t.site_.add_attachment(t.id_, "r.txt", "remote");
         write_file(t.file("r.txt"), "local");
       },
       false, "r.txt"},
      {"added remotely, deletions on", [](auto& t) { t.site_.add_attachment(t.id_, "r.txt", "remote"); }, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    pulled_page({{"a.txt", "pulled"}});
    c.change(*this);
    site_.clear_requests();
    auto result = apply(c.delete_remote);
    if (!c.drifted) {
      EXPECT_TRUE(result.ok()) << result.error().display();
      continue;
    }
    ASSERT_FALSE(result.ok());
    const CliError& e = cli_of(result.error());
    EXPECT_EQ(e.kind, CliErrorKind::Conflict);
    EXPECT_EQ(e.message, fmt::format("remote attachment drift for `{}` on `Alpha` at {} (content {})", *c.drifted,
                                     dir().string(), id_));
    EXPECT_EQ(writes(), 0u);
    // --force skips the check.
    EXPECT_TRUE(apply(c.delete_remote, true).ok());
  }
}

TEST_F(ApplyAttachments, UnsafeRemoteTitleFailsAfterTheUploadsWereDone) {
  pulled_page({});
  site_.add_attachment(id_, "a:b.txt", "x");
  write_file(file("add.txt"), "added");

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  const CliError& e = cli_of(failed.error());
  EXPECT_EQ(e.kind, CliErrorKind::Api);
  EXPECT_EQ(e.message,
            "apply failed after 1 completed remote action(s): remote attachment name `a:b.txt` is not a safe file "
            "name");
  EXPECT_EQ((*e.details)["completed_items"][0]["action"], "upload_attachment");
  EXPECT_FALSE(remote_id("add.txt").empty());
}

TEST_F(ApplyAttachments, UploadFailureIsAPartialReport) {
  pulled_page({});
  write_file(file("a.txt"), "1");
  write_file(file("b.txt"), "2");
  site_.add_fault("POST", "/rest/api/content/" + id_ + "/child/attachment",
                  {testing::FaultStep::pass(), testing::FaultStep::status_only(500, R"({"message":"disk full"})")});

  auto failed = apply();
  ASSERT_FALSE(failed.ok());
  const CliError& e = cli_of(failed.error());
  EXPECT_EQ(e.kind, CliErrorKind::Api);
  EXPECT_EQ((*e.details)["completed_count"], 1);
  EXPECT_EQ((*e.details)["completed_items"][0]["title"], "a.txt");
  // The sidecar on disk keeps the map of the pull.
  EXPECT_TRUE(read_doc(dir()).sidecar.attachment_map.empty());
}

}  // namespace
}  // namespace velmora::apply_test
