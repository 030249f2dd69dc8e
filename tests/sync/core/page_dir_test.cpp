#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sync/page_dir.h"
#include "test_util.h"

namespace velmora {
namespace {

using sync_test::TempTree;
namespace fs = std::filesystem;

class PageDir : public TempTree {};

// The text with each LF as CRLF.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

constexpr std::string_view kFront = "title: T\ntype: page\nlabels: []\nstatus: current\nparent: null\nproperties: {}\n";

TEST_F(PageDir, ReadsFramingAndBody) {
  struct Case {
    std::string text;
    std::string body;  // expected body, or the expected error text
    bool ok;
  };
  const std::string f(kFront);
  const Case cases[] = {
      // The file's final line break is not the body's; trailing white space
      // before it is.
      {"\n\n  ---\n" + f + "---\n\nHello\n", "Hello", true},
      {"---\n" + f + "---\n\nHello", "Hello", true},
      {"---\n" + f + "---\n\nHello\r\n", "Hello", true},
      {"---\n" + f + "---\n\nHello\n\n", "Hello\n", true},
      {"---\n" + f + "---\n", "", true},
      {"---\n" + f + "---\n\nA\n---\nB", "A\n---\nB", true},
      // Saved with CRLF (all lines or some) or a byte-order mark, the file
      // reads as the text it holds; a CR alone is the body's own.
      {"\xEF\xBB\xBF---\n" + f + "---\n\nx", "x", true},
      {crlf("---\n" + f + "---\n\nA\n\n```\ncode\n```\n"), "A\n\n```\ncode\n```", true},
      {"\xEF\xBB\xBF" + crlf("---\n" + f + "---\n\nA\nB"), "A\nB", true},
      {"---\r\n" + f + "---\n\nA\r\nB\n", "A\nB", true},
      {"---\n" + f + "---\n\n```\na\rb\n```\r\nc\r\r\n", "```\na\rb\n```\nc\r", true},
      // The mark is one only where the file starts.
      {"\n\xEF\xBB\xBF---\n" + f + "---\n\nx", "missing YAML frontmatter", false},
      {"---\r" + f + "---\r\rx", "missing YAML frontmatter", false},
      {"---\n", "missing markdown body", false},
      {"---\n" + f, "missing markdown body", false},
      {"---\ntype: page\n---\n\nx", "missing field `title` at line 2 column 1", false},
      {"---\ntitle: [\n---\n\nx", "", false},
  };
  // Every failure of index.md names the file, so a broken page can be found in a large tree.
  const std::string prefix = "failed to parse " + (root_ / "p" / "index.md").string();
  for (const Case& c : cases) {
    write_file(root_ / "p" / "index.md", c.text);
    auto doc = read_page_dir(root_ / "p");
    if (c.ok) {
      ASSERT_TRUE(doc.ok()) << doc.error().display();
      EXPECT_EQ(doc->body, c.body);
      EXPECT_EQ(doc->frontmatter.title, "T");
      EXPECT_EQ(doc->dir, root_ / "p");
      EXPECT_EQ(doc->sidecar, Sidecar{});
    } else {
      ASSERT_FALSE(doc.ok()) << c.text;
      EXPECT_EQ(doc.error().outer_message(), prefix) << c.text;
      if (!c.body.empty()) {
        EXPECT_EQ(doc.error().display(), prefix + ": " + c.body);
      }
    }
  }
  // An empty front matter piece is the YAML reader's problem (title is required).
  write_file(root_ / "p" / "index.md", "---\n---\n");
  EXPECT_FALSE(read_page_dir(root_ / "p").ok());
}

// What a file was saved as is found and spelt back, so a rewrite keeps it;
// its text is the same in every form.
TEST(TextFileForm, IsFoundAndSpeltBack) {
  const std::string text = "---\ntitle: T\n---\n\nA \r B\n";
  const TextFileForm forms[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const TextFileForm form : forms) {
    std::string bytes = in_text_form(text, form);
    EXPECT_EQ(bytes.starts_with("\xEF\xBB\xBF"), form.byte_order_mark);
    EXPECT_EQ(bytes.find("\r\n") != std::string::npos, form.crlf) << bytes;
    EXPECT_EQ(read_as_text(bytes), form);
    EXPECT_EQ(bytes, text);
  }
  // Mixed line breaks: as most of them are; the CR alone counts for none.
  EXPECT_TRUE(text_file_form("a\r\nb\r\nc\n").crlf);
  EXPECT_FALSE(text_file_form("a\r\nb\nc\n").crlf);
  EXPECT_FALSE(text_file_form("a\rb\rc\n").crlf);
}

// An index.md that does not read is its writer's input: each failure is
// invalid input saying what to write, its lines counted as the file's.
TEST_F(PageDir, UnreadableFrontMatterIsInvalidInputWithAHint) {
  const struct {
    std::string text, message, hint;
  } cases[] = {
      {"Just text.\n", "missing YAML frontmatter", "between two `---` lines"},
      {"---\ntitle: T\n", "missing markdown body", "a line `---`"},
      {"---\ntype: page\n---\n\nx", "missing field `title` at line 2 column 1", "`title: …`"},
      {"\n---\ntitle: T\n---\n\nx", "missing field `type` at line 3 column 1", "`type: page`"},
      {"---\ntitle: T\ntitle: U\ntype: page\n---\n", "duplicate field `title` at line 3 column 1",
       "keep one `title:` line"},
      {"---\ntitle: T\ntype: page\nlabels: [a, [b]]\n---\n",
       "invalid type: sequence, expected a string at line 4 column 13", "`labels: [howto, draft]`"},
      {"---\ntitle: T\ntype: page\nproperties: 5\n---\n", "invalid type: integer `5`, expected a map at line 4 column 13",
       "one indented `key: value` line"},
      {"---\ntitle: [T\ntype: page\n---\n", "while parsing a flow sequence at line 2 column 8", "goes in quotes"},
      {"---\n- title\n---\n", "expected struct Frontmatter at line 2 column 1", "`key: value` lines"},
  };
  for (const auto& c : cases) {
    write_file(root_ / "p" / "index.md", c.text);
    auto doc = read_page_dir(root_ / "p");
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_NE(doc.error().display().find(c.message), std::string::npos) << doc.error().display();
    const CliError* cli = doc.error().find_cli_error();
    ASSERT_NE(cli, nullptr) << c.text;
    EXPECT_EQ(cli->kind, CliErrorKind::InvalidInput) << c.text;
    EXPECT_NE(cli->hint.value_or("").find(c.hint), std::string::npos) << cli->hint.value_or("(no hint)");
  }
}

TEST_F(PageDir, MissingIndexAndBrokenSidecarAreReported) {
  auto missing = read_page_dir(root_ / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().outer_message(), "failed to read " + (root_ / "nothing" / "index.md").string());

  write_file(root_ / "p" / "index.md", "---\n" + std::string(kFront) + "---\n\nx");
  write_file(root_ / "p" / ".velmora.json", "{\"content_id\": \"1\", \"unknown_key\": 5}");
  auto extra = read_page_dir(root_ / "p");
  ASSERT_TRUE(extra.ok()) << extra.error().display();
  EXPECT_EQ(extra->sidecar.content_id, "1");

  write_file(root_ / "p" / ".velmora.json", "not json");
  auto broken = read_page_dir(root_ / "p");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().outer_message(), "failed to parse " + (root_ / "p" / ".velmora.json").string());

  // A broken index.md wins over a broken sidecar.
  write_file(root_ / "p" / "index.md", "no front matter");
  EXPECT_EQ(read_page_dir(root_ / "p").error().display(),
            "failed to parse " + (root_ / "p" / "index.md").string() + ": missing YAML frontmatter");
}

TEST_F(PageDir, WriteThenReadRoundTrips) {
  LocalDocument doc;
  doc.dir = root_ / "deep" / "page";
  doc.index_path = doc.dir / "index.md";
  doc.sidecar_path = doc.dir / ".velmora.json";
  doc.frontmatter.title = "Title";
  doc.frontmatter.type = "page";
  doc.frontmatter.status = "current";
  doc.frontmatter.labels = {"x"};
  doc.frontmatter.properties["k"] = 1;
  doc.body = "\n\nText\n\n";
  doc.sidecar.content_id = "42";
  doc.sidecar.remote_version = 3;
  ASSERT_TRUE(write_page_dir(doc).ok());

  std::string index = read_file(doc.index_path);
  ASSERT_TRUE(index.starts_with("---\n"));
  // One final line break, as every text file has.
  EXPECT_TRUE(index.ends_with("---\n\nText\n")) << index;
  EXPECT_FALSE(read_file(doc.sidecar_path).ends_with("\n"));

  auto back = read_page_dir(doc.dir);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->body, "Text");
  EXPECT_EQ(back->frontmatter, doc.frontmatter);
  EXPECT_EQ(back->sidecar, doc.sidecar);

  for (const auto& entry : fs::directory_iterator(doc.dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora-write-"));
  }
}

// A pull's snapshot: the same bytes and mode as a replacing write, each
// file created where nothing is yet, never over one that is.
TEST_F(PageDir, NewPageDirWritesWhatAReplacingWriteDoesAndNeverOverwrites) {
  LocalDocument doc;
  doc.frontmatter.title = "Title";
  doc.frontmatter.type = "page";
  doc.body = "Text";
  doc.sidecar.content_id = "42";
  const auto named = [&](const fs::path& dir) {
    fs::create_directories(dir);
    doc.dir = dir;
    doc.index_path = dir / "index.md";
    doc.sidecar_path = dir / ".velmora.json";
  };
  named(root_ / "replaced");
  ASSERT_TRUE(write_page_dir(doc).ok());
  named(root_ / "new");
  ASSERT_TRUE(write_new_page_dir(doc).ok());
  for (const char* name : {"index.md", ".velmora.json"}) {
    EXPECT_EQ(read_file(root_ / "new" / name), read_file(root_ / "replaced" / name)) << name;
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "new" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  doc.body = "Other";
  auto again = write_new_page_dir(doc);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().outer_message(), "failed to write " + doc.index_path.string());
  EXPECT_EQ(read_file(doc.index_path), read_file(root_ / "replaced" / "index.md"));
}

TEST_F(PageDir, WriteFailsWhereADirectoryCannotBeCreated) {
  write_file(root_ / "blocker", "a file where a directory should be");
  LocalDocument doc;
  doc.dir = root_ / "blocker" / "page";
  doc.index_path = doc.dir / "index.md";
  doc.sidecar_path = doc.dir / ".velmora.json";
  doc.frontmatter.title = "T";
  doc.frontmatter.type = "page";
  auto written = write_page_dir(doc);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().outer_message(), "failed to create directory " + doc.dir.string());
}

TEST_F(PageDir, StagedWriteReplacesAtomicallyAndCleansUp) {
  fs::path target = root_ / "file.txt";
  write_file(target, "old");
  ASSERT_TRUE(write_staged(target, "new").ok());
  EXPECT_EQ(read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  auto missing_dir = write_staged(root_ / "absent" / "f", "x");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().outer_message(), "failed to stage write for " + (root_ / "absent" / "f").string());
  EXPECT_FALSE(fs::exists(root_ / "absent"));

  auto no_parent = write_staged("bare-name", "x");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().display(), "path bare-name has no parent directory");

  // A rename onto a directory fails and leaves no temporary file behind.
  fs::create_directories(root_ / "dir" / "sub");
  write_file(root_ / "dir" / "sub" / "keep", "k");
  auto onto_dir = write_staged(root_ / "dir" / "sub", "x");
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().outer_message(), "failed to install " + (root_ / "dir" / "sub").string());
  for (const auto& entry : fs::directory_iterator(root_ / "dir")) {
    EXPECT_EQ(entry.path().filename(), "sub");
  }
}

// The durable form writes the mode on the staged file, so the target never
// shows another one, and fails like the plain form.
TEST_F(PageDir, DurableStagedWriteSetsTheModeBeforeTheRename) {
  fs::path target = root_ / "file.txt";
  write_file(target, "old");
  for (mode_t mode : {0644u, 0600u, 0640u}) {
    ASSERT_TRUE(write_staged_durable(target, "new", mode).ok());
    EXPECT_EQ(read_file(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  auto onto_dir = write_staged_durable(root_, "x", 0644);
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().outer_message(), "failed to install " + root_.string());
}

// Written in pieces, the file is their bytes with the mode asked for; a
// failure of what hands them leaves the target as it was and nothing else.
TEST_F(PageDir, DurableStagedWriteInPiecesJoinsThemOrLeavesTheTarget) {
  fs::path target = root_ / "file.txt";
  write_file(target, "old");
  const auto produce = [](bool fails) {
    return [fails](const PieceSink& sink) -> Status {
      sink("one ");
      sink("");
      sink("two");
      if (fails) return Error("the text failed");
      return ok_status();
    };
  };
  auto failed = write_staged_durable_in_pieces(target, 0644, produce(true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "the text failed");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  ASSERT_TRUE(write_staged_durable_in_pieces(target, 0640, produce(false)).ok());
  EXPECT_EQ(read_file(target), "one two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST(Sha256Digest, InPiecesIsTheDigestOfTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, text.size()}) {
    Sha256Digest digest;
    digest.update(std::string_view(text).substr(0, cut));
    digest.update(std::string_view(text).substr(cut));
    EXPECT_EQ(digest.hex(), sha256_hex(text)) << cut;
  }
  EXPECT_EQ(Sha256Digest().hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Slugs, TitlesBecomeDirectoryNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "hello-world"}, {"  --Intro--  ", "intro"}, {"Ça va", "ca-va"},
      {"", "untitled"},                 {"!!!", "untitled"},        {"---", "untitled"},
      {"Version 2.0", "version-2-0"},   {"Straße Ærø", "strasse-aero"}, {"日本", "ri-ben"},
      {"Привет", "privet"},
      // A romanised word joins the ASCII letters beside it, as any other
      // letter does; a character with no spelling still separates.
      {"a日b", "arib"},                 {"a☃b", "a-b"},
      // Letters beyond Latin-1 and Extended-A keep their base letters.
      {"Tiếng Việt", "tieng-viet"},     {"Știri și Țări", "stiri-si-tari"}, {"Ƀƀ Ǆ ẞ", "bb-dz-ss"},
      {"Cafe\u0301 ə", "cafe"},        {"2×3", "2-3"},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(slug_or_untitled(title), slug) << title;
  EXPECT_EQ(page_dir_name("Release Notes"), "release-notes");
  EXPECT_EQ(page_dir_name("Release Notes", "12345"), "release-notes--12345");
  EXPECT_EQ(page_dir_name("", "42"), "untitled--42");
  EXPECT_EQ(page_dir_name("Notes", ""), "notes--untitled");
  // Long titles are cut, never the ID: a 255-letter title, 200 Greek
  // letters (two ASCII letters each), and a cut that would end in "-".
  std::string greek;
  for (int i = 0; i < 200; ++i) greek += "Ψ";
  const std::vector<std::pair<std::string, std::string>> long_titles = {
      {std::string(255, 'a'), std::string(100, 'a')},
      {greek, [] { std::string ps; for (int i = 0; i < 50; ++i) ps += "ps"; return ps; }()},
      {std::string(99, 'b') + " c", std::string(99, 'b')},
  };
  for (const auto& [title, slug] : long_titles) {
    EXPECT_EQ(page_dir_name(title, "123456"), slug + "--123456");
    EXPECT_EQ(page_dir_name(title), slug);
  }
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PageDir, ParentContentIdPrefersTheEnclosingPage) {
  LocalDocument parent = pulled("a", "A", "x", "111");
  LocalDocument child = pulled("a/c", "C", "y", "333", "999");
  auto id = parent_content_id(child.dir, child);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "111");

  // Without a parent sidecar (or one without an ID): the remembered parent.
  LocalDocument top = pulled("top", "Top", "z", "444", "555");
  EXPECT_EQ(*parent_content_id(top.dir, top), "555");
  write_file(root_ / "b" / ".velmora.json", "{}");
  LocalDocument orphan = pulled("b/o", "O", "w", "666", "777");
  EXPECT_EQ(*parent_content_id(orphan.dir, orphan), "777");

  write_file(root_ / "b" / ".velmora.json", "{broken");
  EXPECT_FALSE(parent_content_id(orphan.dir, orphan).ok());
}

}  // namespace
}  // namespace velmora
