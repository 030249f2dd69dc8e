// From an accepted command line to its typed record, for every runnable
// command: the fields the handler will see, defaults included.
#include <gtest/gtest.h>

#include <functional>

#include "cli/dispatch.h"
#include "support.h"

namespace velmora {
namespace {

using testing::as;
using testing::parse;

using V = std::vector<std::string>;
using P = std::optional<Path>;
using S = std::optional<std::string>;

// One table row: the words to parse, the environment to parse them under, and a callback that
// inspects the resulting Cli. The test loop runs the callback after the parse has succeeded, so a
// check may assume a valid record.
struct Accepted {
  V argv;
  // The return type has to be void: the ASSERT_ macros used inside some checks expand to a bare
  // return. Such a return ends that check, not the loop that called it.
  std::function<void(const Cli&)> check;
  // The default initialiser lets a row stop after its check. Rows that test environment fallbacks
  // add a third element with name and value pairs.
  testing::Env env = {};
};

// Unwraps the outer command variant, leaving the caller to unwrap the nested one. For "space get"
// a check first asks for CliCommand::Space here, then passes its command.value to
// as<SpaceCommand::Get>. The result is a reference, so the Cli must stay alive while it is in use.
template <class T>
const T& top(const Cli& cli) {
  return as<T>(cli.command.value);
}

// Expects a body record as it looks when no body option was typed. It suits rows that leave out
// --body, --body-file, --format and --allow-lossy; a row that sets one of them must compare the
// fields itself.
void expect_default_body(const BodyInput& b) {
  EXPECT_EQ(b.body, std::nullopt);
  EXPECT_EQ(b.body_file, P{});
  EXPECT_EQ(b.format, BodyFormat::Markdown);
  EXPECT_FALSE(b.allow_lossy);
}

// Expects the profile options to be untouched. This holds only for rows with no VELMORA_TOKEN_KIND
// or VELMORA_CLOUD_ID in their environment, because those variables fill token_kind and cloud_id
// even when nothing is typed.
void expect_empty_profile_input(const ProfileInputArgs& p) {
  EXPECT_FALSE(p.provider.has_value());
  EXPECT_EQ(p.domain, S{});
  EXPECT_EQ(p.api_path, S{});
  EXPECT_EQ(p.auth_type, S{});
  EXPECT_EQ(p.username, S{});
  EXPECT_EQ(p.token, S{});
  // The four flags are joined with "or", so a failure here says that at least one was set but not
  // which.
  EXPECT_FALSE(p.token_stdin || p.read_only || p.non_interactive || p.insecure_storage);
  EXPECT_EQ(p.cloud_id, S{});
  EXPECT_EQ(p.token_kind, S{});
  EXPECT_EQ(p.expires_at, S{});
}

// The table is a function-local static, built on the first call and returned by reference, so the
// loop copies nothing. Rows are written by hand: a new command needs a row of its own, and a
// changed default must be changed here too.
const std::vector<Accepted>& accepted_lines() {
  static const std::vector<Accepted> cases = {
      {{"init"}, [](const Cli& c) { top<CliCommand::Init>(c); }},
      {{"auth", "login"},
       [](const Cli& c) {
         // Two unwrapping steps: top picks the auth group out of the command line, and as picks
         // login out of that group.
         const auto& login = as<AuthCommand::Login>(top<CliCommand::Auth>(c).command.value);
         // args is held through a pointer here, so it is checked with ASSERT before the next line
         // follows it. A null value ends this check instead of crashing the test program.
         ASSERT_NE(login.args, nullptr);
         EXPECT_EQ(login.args->name, S{});
         expect_empty_profile_input(login.args->profile_input);
       }},
      {{"auth", "login", "--name", "work", "--provider", "data-center", "--domain", "wiki.example.com",
        "--auth-type", "bearer", "--token-stdin", "--non-interactive", "--expires-at", "2028-02-29"},
       [](const Cli& c) {
         const auto& login = as<AuthCommand::Login>(top<CliCommand::Auth>(c).command.value);
         const auto& p = login.args->profile_input;
         EXPECT_EQ(login.args->name, S{"work"});
         // ASSERT rather than EXPECT, because the next line dereferences the optional, and doing
         // that on an empty one is undefined behaviour.
         ASSERT_TRUE(p.provider.has_value());
         EXPECT_EQ(*p.provider, ProviderKind::DataCenter);
         EXPECT_EQ(p.domain, S{"wiki.example.com"});
         EXPECT_EQ(p.auth_type, S{"bearer"});
         EXPECT_TRUE(p.token_stdin);
         EXPECT_TRUE(p.non_interactive);
         EXPECT_FALSE(p.read_only);
         // The date is kept as the text that was typed. 2028 is a leap year, so 29 February is a
         // real day and the line is accepted.
         EXPECT_EQ(p.expires_at, S{"2028-02-29"});
         // The environment fallback of --token-kind counts like a typed value.
         EXPECT_EQ(p.token_kind, S{"classic"});
         // No --cloud-id was typed in this row; the value comes from VELMORA_CLOUD_ID in the row's
         // environment.
         EXPECT_EQ(p.cloud_id, S{"cid-1"});
       },
       {{"VELMORA_TOKEN_KIND", "classic"}, {"VELMORA_CLOUD_ID", "cid-1"}}},
      {{"auth", "status", "--offline"},
       [](const Cli& c) {
         EXPECT_TRUE(as<AuthCommand::Status>(top<CliCommand::Auth>(c).command.value).offline);
       }},
      {{"auth", "logout"}, [](const Cli& c) { as<AuthCommand::Logout>(top<CliCommand::Auth>(c).command.value); }},
      {{"auth", "migrate"}, [](const Cli& c) { as<AuthCommand::Migrate>(top<CliCommand::Auth>(c).command.value); }},
      {{"profile", "add", "--name", "work", "--provider", "cloud", "--username", "me@example.com",
        "--read-only", "--insecure-storage", "--token-kind", "scoped", "--cloud-id", "abc", "--token", "t0k"},
       [](const Cli& c) {
         const auto& add = as<ProfileCommand::Add>(top<CliCommand::Profile>(c).command.value);
         EXPECT_EQ(add.args.name, "work");
         const auto& p = add.args.profile_input;
         ASSERT_TRUE(p.provider.has_value());
         EXPECT_EQ(*p.provider, ProviderKind::Cloud);
         EXPECT_EQ(p.username, S{"me@example.com"});
         EXPECT_TRUE(p.read_only);
         EXPECT_TRUE(p.insecure_storage);
         EXPECT_EQ(p.token_kind, S{"scoped"});  // the command line wins over the environment
         EXPECT_EQ(p.cloud_id, S{"abc"});
         EXPECT_EQ(p.token, S{"t0k"});  // hidden from help, still accepted
       },
       {{"VELMORA_TOKEN_KIND", "classic"}}},
      {{"profile", "list"},
       [](const Cli& c) {
         const auto& l = as<ProfileCommand::List>(top<CliCommand::Profile>(c).command.value);
         // Without --limit this list holds no number, unlike the space, page, blog and label
         // lists, which have numeric defaults. The handler can therefore tell "no limit given"
         // from a limit.
         EXPECT_EQ(l.limit, std::nullopt);
         EXPECT_EQ(l.offset, 0u);
         EXPECT_EQ(l.fields, S{});
       }},
      {{"profile", "list", "--limit", "0", "--fields", "name,active"},
       [](const Cli& c) {
         const auto& l = as<ProfileCommand::List>(top<CliCommand::Profile>(c).command.value);
         // A typed 0 is stored as 0 and is not folded into "no limit": the optional has a value
         // here, while it was empty in the row above.
         EXPECT_EQ(l.limit, std::optional<std::size_t>{0});
         // The field list stays one string, comma included; splitting it is not part of building
         // the record.
         EXPECT_EQ(l.fields, S{"name,active"});
       }},
      {{"profile", "use", "work"},
       [](const Cli& c) { EXPECT_EQ(as<ProfileCommand::Use>(top<CliCommand::Profile>(c).command.value).name, "work"); }},
      {{"profile", "remove", "old"},
       [](const Cli& c) {
         EXPECT_EQ(as<ProfileCommand::Remove>(top<CliCommand::Profile>(c).command.value).name, "old");
       }},
      {{"config", "show"}, [](const Cli& c) { as<ConfigCommand::Show>(top<CliCommand::Config>(c).command.value); }},
      {{"config", "path"}, [](const Cli& c) { as<ConfigCommand::Path>(top<CliCommand::Config>(c).command.value); }},
      {{"space", "list"},
       [](const Cli& c) {
         const auto& l = as<SpaceCommand::List>(top<CliCommand::Space>(c).command.value);
         // The default limit belongs to the command: 100 here, 20 for search, 200 for page list,
         // 50 for blog list. Each is pinned in its own row, so changing one does not disturb the
         // others.
         EXPECT_EQ(l.limit, 100u);
         EXPECT_EQ(l.offset, 0u);
         EXPECT_FALSE(l.all);
         EXPECT_EQ(l.fields, S{});
       }},
      {{"space", "list", "--all", "--limit", "5"},
       [](const Cli& c) {
         const auto& l = as<SpaceCommand::List>(top<CliCommand::Space>(c).command.value);
         // --all and --limit are accepted together and both are recorded, so all is true while
         // limit is 5. The record does not decide which of them wins.
         EXPECT_TRUE(l.all);
         EXPECT_EQ(l.limit, 5u);
       }},
      {{"space", "get", "KEY"},
       [](const Cli& c) { EXPECT_EQ(as<SpaceCommand::Get>(top<CliCommand::Space>(c).command.value).space, "KEY"); }},
      {{"search", "foo"},
       [](const Cli& c) {
         const auto& s = top<CliCommand::Search>(c).args;
         EXPECT_EQ(s.query, "foo");
         EXPECT_FALSE(s.cql);
         EXPECT_EQ(s.space, S{});
         EXPECT_FALSE(s.type.has_value());
         EXPECT_EQ(s.limit, 20u);
         EXPECT_EQ(s.offset, 0u);
         EXPECT_EQ(s.fields, S{});
       }},
      {{"search", "owner = currentUser()", "--cql", "--space", "DOCS", "--type", "blog", "--offset", "40"},
       [](const Cli& c) {
         const auto& s = top<CliCommand::Search>(c).args;
         // The query is one element of argv, so its spaces and parentheses reach the record
         // unchanged.
         EXPECT_EQ(s.query, "owner = currentUser()");
         EXPECT_TRUE(s.cql);
         EXPECT_EQ(s.space, S{"DOCS"});
         // The typed word "blog" has been turned into an enumerator by this point, and the
         // optional tells it apart from a search with no --type.
         EXPECT_EQ(s.type, std::optional<SearchContentType>{SearchContentType::Blog});
         EXPECT_EQ(s.offset, 40u);
       }},
      {{"page", "list", "DOCS"},
       [](const Cli& c) {
         const auto& l = as<PageCommand::List>(top<CliCommand::Page>(c).command.value);
         EXPECT_EQ(l.space, "DOCS");
         EXPECT_EQ(l.limit, 200u);
         EXPECT_EQ(l.offset, 0u);
         EXPECT_FALSE(l.all);
         EXPECT_EQ(l.fields, S{});
       }},
      {{"page", "get", "DOCS:Getting Started", "--show-body"},
       [](const Cli& c) {
         const auto& g = as<PageCommand::Get>(top<CliCommand::Page>(c).command.value);
         // The reference is kept whole, with its prefix, colon and inner space. Taking it apart is
         // left to code that runs after parsing.
         EXPECT_EQ(g.reference, "DOCS:Getting Started");
         EXPECT_TRUE(g.show_body);
       }},
      {{"page", "tree", "42"},
       [](const Cli& c) {
         // recursive is true unless told otherwise. That is why the option takes a value: the next
         // row needs "--recursive false" to turn it off.
         EXPECT_TRUE(as<PageCommand::Tree>(top<CliCommand::Page>(c).command.value).recursive);
       }},
      {{"page", "tree", "42", "--recursive", "false"},
       [](const Cli& c) {
         EXPECT_FALSE(as<PageCommand::Tree>(top<CliCommand::Page>(c).command.value).recursive);
       }},
      {{"page", "move", "42", "DOCS:Home"},
       [](const Cli& c) {
         const auto& m = as<PageCommand::Move>(top<CliCommand::Page>(c).command.value);
         // Positional words fill the fields in order: the page to move comes first, its new parent
         // second.
         EXPECT_EQ(m.reference, "42");
         EXPECT_EQ(m.parent, "DOCS:Home");
       }},
      {{"page", "create", "Release Notes", "DOCS"},
       [](const Cli& c) {
         const auto& a = as<PageCommand::Create>(top<CliCommand::Page>(c).command.value).args;
         EXPECT_EQ(a.title, "Release Notes");
         EXPECT_EQ(a.space, "DOCS");
         EXPECT_EQ(a.parent, S{});
         expect_default_body(a.body);
         EXPECT_TRUE(a.labels.empty());
         EXPECT_TRUE(a.properties.empty());
         // Creating fills in "current" when no --status is typed. Updating has no such default, as
         // the page update row shows.
         EXPECT_EQ(a.status, "current");
       }},
      {{"page", "create", "T", "DOCS", "--label", "a", "--label", "b", "--label", "a", "--label", "x,y",
        "--property", "k=v", "--parent", "7", "--body-file", "-", "--format", "storage", "--allow-lossy",
        "--status", "draft"},
       [](const Cli& c) {
         const auto& a = as<PageCommand::Create>(top<CliCommand::Page>(c).command.value).args;
         // Repeated options append in the order typed: duplicates stay and a comma does not split
         // a value, so four --label options give four entries. The inner parentheses keep the
         // EXPECT_EQ macro from splitting the braced list at its commas.
         EXPECT_EQ(a.labels, (V{"a", "b", "a", "x,y"}));
         EXPECT_EQ(a.properties, V{"k=v"});
         EXPECT_EQ(a.parent, S{"7"});
         // A lone dash is taken as the option's value, not as a flag, and is stored as an ordinary
         // path.
         EXPECT_EQ(a.body.body_file, P{Path("-")});
         EXPECT_EQ(a.body.format, BodyFormat::Storage);
         EXPECT_TRUE(a.body.allow_lossy);
         EXPECT_EQ(a.status, "draft");
       }},
      {{"page", "update", "DOCS:Roadmap", "--title", "New"},
       [](const Cli& c) {
         const auto& a = as<PageCommand::Update>(top<CliCommand::Page>(c).command.value).args;
         EXPECT_EQ(a.reference, "DOCS:Roadmap");
         EXPECT_EQ(a.title, S{"New"});
         EXPECT_EQ(a.parent, S{});
         expect_default_body(a.body);
         EXPECT_TRUE(a.labels.empty() && a.properties.empty());
         EXPECT_FALSE(a.replace_labels || a.replace_properties);
         EXPECT_EQ(a.version, std::nullopt);
         // An update without --status leaves the field unset, so the handler can tell "not
         // mentioned" from an explicit "current", which a later row expects to find stored.
         EXPECT_EQ(a.status, S{});
       }},
      {{"page", "update", "9", "--version", "7", "--replace-labels", "--replace-properties", "--body", "hi",
        "--status", "current"},
       [](const Cli& c) {
         const auto& a = as<PageCommand::Update>(top<CliCommand::Page>(c).command.value).args;
         // The version has become a 64-bit number by now, and the optional keeps "no version
         // given" distinct from a typed one.
         EXPECT_EQ(a.version, std::optional<std::uint64_t>{7});
         EXPECT_TRUE(a.replace_labels && a.replace_properties);
         EXPECT_EQ(a.body.body, S{"hi"});
         EXPECT_EQ(a.status, S{"current"});
       }},
      {{"page", "delete", "42", "--yes"},
       [](const Cli& c) {
         EXPECT_EQ(as<PageCommand::Delete>(top<CliCommand::Page>(c).command.value).reference, "42");
         // The confirmation flag lives on the top-level Cli, not in the delete record, even though
         // it is typed after the subcommand.
         EXPECT_TRUE(c.yes);
       }},
      {{"blog", "list", "DOCS", "--limit", "+25"},
       [](const Cli& c) {
         const auto& l = as<BlogCommand::List>(top<CliCommand::Blog>(c).command.value);
         EXPECT_EQ(l.space, "DOCS");
         // A leading plus sign is accepted in numbers, so "+25" reads as 25.
         EXPECT_EQ(l.limit, 25u);
         EXPECT_EQ(l.offset, 0u);
       }},
      {{"blog", "list", "DOCS"},
       [](const Cli& c) { EXPECT_EQ(as<BlogCommand::List>(top<CliCommand::Blog>(c).command.value).limit, 50u); }},
      {{"blog", "get", " 77 "},
       [](const Cli& c) {
         const auto& g = as<BlogCommand::Get>(top<CliCommand::Blog>(c).command.value);
         // The spaces around the id survive: the record holds what was typed, and trimming is not
         // done while parsing.
         EXPECT_EQ(g.id, " 77 ");
         EXPECT_FALSE(g.show_body);
       }},
      {{"blog", "create", "Hello", "DOCS", "--body", "x"},
       [](const Cli& c) {
         const auto& a = as<BlogCommand::Create>(top<CliCommand::Blog>(c).command.value).args;
         EXPECT_EQ(a.title, "Hello");
         EXPECT_EQ(a.space, "DOCS");
         EXPECT_EQ(a.body.body, S{"x"});
         EXPECT_EQ(a.status, "current");
         EXPECT_TRUE(a.labels.empty());
       }},
      {{"blog", "update", "42", "--version", "7", "--label", "a"},
       [](const Cli& c) {
         const auto& a = as<BlogCommand::Update>(top<CliCommand::Blog>(c).command.value).args;
         // Update stores its target in reference, while get and delete for blogs store theirs in
         // id.
         EXPECT_EQ(a.reference, "42");
         EXPECT_EQ(a.version, std::optional<std::uint64_t>{7});
         EXPECT_EQ(a.labels, V{"a"});
         EXPECT_EQ(a.status, S{});
       }},
      {{"blog", "delete", "42"},
       [](const Cli& c) { EXPECT_EQ(as<BlogCommand::Delete>(top<CliCommand::Blog>(c).command.value).id, "42"); }},
      {{"pull", "page", "DOCS:Home", "./docs/home"},
       [](const Cli& c) {
         const auto& p = as<PullCommand::Page>(top<CliCommand::Pull>(c).command.value);
         EXPECT_EQ(p.reference, "DOCS:Home");
         EXPECT_EQ(p.output, Path("./docs/home"));
         EXPECT_FALSE(p.force);
       }},
      {{"pull", "tree", "", "out", "--force"},
       [](const Cli& c) {
         const auto& p = as<PullCommand::Tree>(top<CliCommand::Pull>(c).command.value);
         EXPECT_EQ(p.reference, "");
         EXPECT_EQ(p.output, Path("out"));
         EXPECT_TRUE(p.force);
       }},
      {{"pull", "space", "DOCS", "./docs", "--since", "2024-01-31", "--force"},
       [](const Cli& c) {
         const auto& p = as<PullCommand::Space>(top<CliCommand::Pull>(c).command.value);
         EXPECT_EQ(p.space, "DOCS");
         EXPECT_EQ(p.output, Path("./docs"));
         // The date stays text in the record, as --expires-at does for login.
         EXPECT_EQ(p.since, S{"2024-01-31"});
         EXPECT_TRUE(p.force);
       }},
      {{"doctor", "--skip-network", "--space", "DOCS", "--path", "./docs"},
       [](const Cli& c) {
         const auto& d = top<CliCommand::Doctor>(c).args;
         // The option typed as --skip-network is stored in the field called offline.
         EXPECT_TRUE(d.offline);
         EXPECT_EQ(d.space, S{"DOCS"});
         EXPECT_EQ(d.path, P{Path("./docs")});
       }},
      {{"plan", "--diff", "./docs", "--delete-remote"},
       [](const Cli& c) {
         const auto& p = top<CliCommand::Plan>(c).args;
         // --diff takes no value, so the word after it is still read as the positional path.
         EXPECT_EQ(p.path, Path("./docs"));
         EXPECT_TRUE(p.diff);
         EXPECT_TRUE(p.delete_remote);
         EXPECT_FALSE(p.allow_lossy);
       }},
      {{"plan", "dir-\xff"},  // a path is taken byte for byte
       [](const Cli& c) { EXPECT_EQ(top<CliCommand::Plan>(c).args.path.native(), "dir-\xff"); }},
      {{"tui"},
       [](const Cli& c) {
         const auto& t = top<CliCommand::Tui>(c).args;
         EXPECT_EQ(t.space, S{});
         EXPECT_EQ(t.path, P{});
         EXPECT_FALSE(t.delete_remote);
         EXPECT_EQ(t.page_size, 200u);
       }},
      {{"tui", "--space", "", "--page-size", "+500"},
       [](const Cli& c) {
         const auto& t = top<CliCommand::Tui>(c).args;
         EXPECT_EQ(t.space, S{""});
         EXPECT_EQ(t.page_size, 500u);
       }},
      {{"apply", "./docs", "--force", "--delete-remote", "--allow-lossy", "-y"},
       [](const Cli& c) {
         const auto& a = top<CliCommand::Apply>(c).args;
         EXPECT_EQ(a.path, Path("./docs"));
         EXPECT_TRUE(a.force && a.delete_remote && a.allow_lossy);
         EXPECT_TRUE(c.yes);
       }},
      {{"attachment", "list", "12345", "--fields", "id,title"},
       [](const Cli& c) {
         const auto& l = as<AttachmentCommand::List>(top<CliCommand::Attachment>(c).command.value);
         EXPECT_EQ(l.reference, "12345");
         EXPECT_EQ(l.limit, 100u);
         EXPECT_EQ(l.offset, 0u);
         EXPECT_EQ(l.fields, S{"id,title"});
       }},
      {{"attachment", "download", "--force", "12345", "att99", "out.bin", "--output", "json"},
       [](const Cli& c) {
         const auto& d = as<AttachmentCommand::Download>(top<CliCommand::Attachment>(c).command.value);
         EXPECT_EQ(d.reference, "12345");
         EXPECT_EQ(d.attachment_id, "att99");
         // The destination is the third positional word. The --output option typed later in this
         // line goes to the global format and must not overwrite it.
         EXPECT_EQ(d.output, Path("out.bin"));
         EXPECT_TRUE(d.force);
         EXPECT_EQ(c.output_format, OutputFormat::Json);  // the global --output, not the destination
       }},
      {{"attachment", "upload", "12345", "--file", "a.png", "--file=b.pdf", "--comment", ""},
       [](const Cli& c) {
         const auto& u = as<AttachmentCommand::Upload>(top<CliCommand::Attachment>(c).command.value);
         // Both spellings, "--file a.png" and "--file=b.pdf", append to the same list in the order
         // typed.
         EXPECT_EQ(u.files, (std::vector<Path>{"a.png", "b.pdf"}));
         EXPECT_EQ(u.comment, S{""});
         EXPECT_FALSE(u.replace || u.minor_edit);
       }},
      {{"attachment", "delete", "12345", "att99"},
       [](const Cli& c) {
         const auto& d = as<AttachmentCommand::Delete>(top<CliCommand::Attachment>(c).command.value);
         EXPECT_EQ(d.reference, "12345");
         EXPECT_EQ(d.attachment_id, "att99");
       }},
      {{"label", "list", "42"},
       [](const Cli& c) {
         const auto& l = as<LabelCommand::List>(top<CliCommand::Label>(c).command.value);
         EXPECT_EQ(l.limit, 100u);
         EXPECT_EQ(l.offset, 0u);
       }},
      {{"label", "add", "42", "--", "-draft"},
       [](const Cli& c) {
         const auto& a = as<LabelCommand::Add>(top<CliCommand::Label>(c).command.value);
         EXPECT_EQ(a.reference, "42");
         // After the bare "--" a word starting with a dash is read as a positional value, so the
         // label keeps its dash instead of being taken for short options.
         EXPECT_EQ(a.label, "-draft");
       }},
      {{"label", "remove", "42", "old"},
       [](const Cli& c) { EXPECT_EQ(as<LabelCommand::Remove>(top<CliCommand::Label>(c).command.value).label, "old"); }},
      {{"comment", "list", "42", "--limit", "007"},
       [](const Cli& c) { EXPECT_EQ(as<CommentCommand::List>(top<CliCommand::Comment>(c).command.value).limit, 7u); }},
      {{"comment", "add", "--body", "Nice", "42"},
       [](const Cli& c) {
         const auto& a = as<CommentCommand::Add>(top<CliCommand::Comment>(c).command.value);
         // --body consumes "Nice", which leaves "42" as the first positional word even though it
         // is typed last.
         EXPECT_EQ(a.reference, "42");
         EXPECT_EQ(a.body.body, S{"Nice"});
       }},
      {{"comment", "update", "c-1", "--body-file", "note.md"},
       [](const Cli& c) {
         const auto& u = as<CommentCommand::Update>(top<CliCommand::Comment>(c).command.value);
         EXPECT_EQ(u.comment_id, "c-1");
         EXPECT_EQ(u.body.body_file, P{Path("note.md")});
         EXPECT_EQ(u.body.format, BodyFormat::Markdown);
       }},
      {{"comment", "delete", "c-1"},
       [](const Cli& c) {
         EXPECT_EQ(as<CommentCommand::Delete>(top<CliCommand::Comment>(c).command.value).comment_id, "c-1");
       }},
      {{"property", "list", "--limit", "10", "42"},
       [](const Cli& c) {
         const auto& l = as<PropertyCommand::List>(top<CliCommand::Property>(c).command.value);
         EXPECT_EQ(l.reference, "42");
         EXPECT_EQ(l.limit, 10u);
       }},
      {{"property", "get", "42", "k"},
       [](const Cli& c) {
         const auto& g = as<PropertyCommand::Get>(top<CliCommand::Property>(c).command.value);
         EXPECT_EQ(g.reference, "42");
         EXPECT_EQ(g.key, "k");
       }},
      {{"property", "set", "42", "k", "{not json"},
       [](const Cli& c) {
         const auto& s = as<PropertyCommand::Set>(top<CliCommand::Property>(c).command.value);
         // The value is malformed JSON on purpose: the parser accepts it and stores the raw text,
         // so a complaint about its content cannot come from this stage.
         EXPECT_EQ(s.value, "{not json");
         EXPECT_FALSE(s.raw);
       }},
      {{"property", "set", "--raw", "42", "k", "1"},
       [](const Cli& c) { EXPECT_TRUE(as<PropertyCommand::Set>(top<CliCommand::Property>(c).command.value).raw); }},
      {{"property", "delete", "42", "k"},
       [](const Cli& c) { EXPECT_EQ(as<PropertyCommand::Delete>(top<CliCommand::Property>(c).command.value).key, "k"); }},
      {{"completions", "zsh"},
       [](const Cli& c) { EXPECT_EQ(top<CliCommand::Completions>(c).shell, CompletionShell::Zsh); }},
      {{"completions", "powershell"},
       [](const Cli& c) { EXPECT_EQ(top<CliCommand::Completions>(c).shell, CompletionShell::Powershell); }},
      {{"schema"}, [](const Cli& c) { EXPECT_EQ(top<CliCommand::Schema>(c).command, S{}); }},
      {{"schema", "--command", "no such thing"},
       [](const Cli& c) { EXPECT_EQ(top<CliCommand::Schema>(c).command, S{"no such thing"}); }},
  };
  return cases;
}

// Puts every word in quotes so that word boundaries show in failure output: page, get and
// DOCS:Getting Started come out as 'page' 'get' 'DOCS:Getting Started'. Quotes inside a word are
// not escaped, so the text is for reading, not for pasting into a shell.
std::string joined(const V& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + ("'" + a + "'");
  return s;
}

// Parses each row and hands the record to that row's check. A row that fails to parse ends the
// whole test, while a failure or exception inside a check lets the loop go on to the next row.
TEST(CommandRecords, EveryRunnableCommandReadsIntoItsRecord) {
  for (const auto& c : accepted_lines()) {
    // The trace lasts until the end of this iteration, so failures reported from inside the check
    // also show the command line they belong to.
    SCOPED_TRACE(joined(c.argv));
    auto r = parse(c.argv, c.env);
    // This must come before value() is used below. On failure the parser's rendered error is
    // printed as the reason.
    ASSERT_TRUE(r.ok()) << r.error().rendered();
    try {
      // Some checks contain no expectation and merely unwrap the record, for example "auth
      // logout". They depend on the unwrapping itself to reject a wrong command type.
      c.check(r.value());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(CommandRecords, CommandNamesFollowTheEnumeration) {
  auto r = parse({"property", "list", "1"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->command.name(), "property");
  // The index counts from zero, so property must be the seventeenth alternative of the command
  // variant. Inserting or moving an alternative ahead of it changes this number.
  EXPECT_EQ(r->command.value.index(), 16u);
}

TEST(CliGlobalOptions, AreReadBeforeOrAfterTheSubcommand) {
  auto before = parse({"--output", "json", "page", "list", "DOCS"});
  auto after = parse({"page", "list", "DOCS", "-o", "json"});
  // Both results are checked before either is dereferenced below.
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(before->output_format, OutputFormat::Json);
  EXPECT_EQ(after->output_format, OutputFormat::Json);
}

TEST(CliGlobalOptions, DefaultsAndFlags) {
  auto r = parse({"page", "list", "DOCS", "-o", "text", "--json", "--quiet", "--no-color", "-y", "--profile", "p"});
  ASSERT_TRUE(r.ok()) << r.error().rendered();
  // The line gives both "-o text" and --json. Parsing keeps them in separate fields and settles
  // nothing between them; effective_output_format does that, as a later test shows.
  EXPECT_EQ(r->output_format, OutputFormat::Text);
  EXPECT_TRUE(r->json && r->quiet && r->no_color && r->yes);
  EXPECT_EQ(r->profile, S{"p"});

  auto plain = parse({"init"});
  ASSERT_TRUE(plain.ok());
  // Auto stands for "no format typed", which lets an explicit choice be told apart from the
  // default.
  EXPECT_EQ(plain->output_format, OutputFormat::Auto);
  EXPECT_FALSE(plain->json || plain->quiet || plain->no_color || plain->yes);
  EXPECT_EQ(plain->profile, S{});
}

TEST(CliGlobalOptions, ProfileComesFromTheEnvironmentUnlessGiven) {
  auto env_only = parse({"config", "show"}, {{"VELMORA_PROFILE", "work"}});
  ASSERT_TRUE(env_only.ok());
  EXPECT_EQ(env_only->profile, S{"work"});
  auto both = parse({"config", "show", "--profile", "home"}, {{"VELMORA_PROFILE", "work"}});
  ASSERT_TRUE(both.ok());
  // Both sources are present here, and the typed "home" beats "work" from the environment.
  EXPECT_EQ(both->profile, S{"home"});
  // A profile taken from the environment still leaves `auth login` without --name valid.
  auto login = parse({"auth", "login"}, {{"VELMORA_PROFILE", "work"}});
  ASSERT_TRUE(login.ok()) << login.error().rendered();
  EXPECT_EQ(login->profile, S{"work"});
}

TEST(CliGlobalOptions, EffectiveFormat) {
  struct Case {
    std::vector<std::string> argv;
    OutputFormat expected;
  };
  // The rules the rows pin: a format typed with -o or --output wins, --json turns Auto into Json,
  // and with neither the result stays Auto. So "-o text --json" gives Text, because the flag is
  // consulted only when no format was chosen.
  const std::vector<Case> cases = {
      {{"page", "list", "D"}, OutputFormat::Auto},
      {{"page", "list", "D", "--json"}, OutputFormat::Json},
      {{"page", "list", "D", "-o", "text", "--json"}, OutputFormat::Text},
      {{"--json", "-o", "json", "page", "list", "D"}, OutputFormat::Json},
      {{"page", "list", "D", "--output=text"}, OutputFormat::Text},
  };
  for (const auto& c : cases) {
    auto r = parse(c.argv);
    ASSERT_TRUE(r.ok()) << r.error().rendered();
    EXPECT_EQ(effective_output_format(r.value()), c.expected);
  }
}

// Readers met with matches no parse of this tree produces.
cli::ArgMatches page_matches_with(const std::string& sub, bool with_space) {
  using cli::ArgAction;
  using cli::ValueKind;
  // The matches are put together by hand from the innermost command outwards, which allows
  // combinations the real parser would reject before a reader saw them.
  cli::ArgMatches list;
  auto& space = list.declare("space", ArgAction::Set, ValueKind::Text);
  // Without this step space is still declared but has no value, which is the state that makes the
  // reader report a missing argument.
  if (with_space) {
    space.source = cli::ValueSource::CommandLine;
    space.values.emplace_back(std::string("DOCS"));
  }
  // Both numbers are set to 7 and marked as defaults. The real default limit of page list is 200,
  // so reading back 7 shows that the reader takes the number from the matches and not from a
  // constant of its own.
  for (const char* id : {"limit", "offset"}) {
    auto& a = list.declare(id, ArgAction::Set, ValueKind::Usize);
    a.source = cli::ValueSource::Default;
    // The type is spelled out so that a 64-bit unsigned value is stored; a plain 7 would be an
    // int.
    a.values.emplace_back(std::uint64_t{7});
  }
  list.declare("all", ArgAction::SetTrue, ValueKind::Text);
  list.declare("fields", ArgAction::Set, ValueKind::Text);
  cli::ArgMatches page;
  // The subcommand name comes from the caller, so "fetch" can carry the same arguments as "list".
  // list is moved from here and must not be used afterwards.
  page.set_subcommand(sub, std::move(list));
  cli::ArgMatches root;
  root.set_subcommand("page", std::move(page));
  return root;
}

// Calls the readers directly on handmade matches: one good set first, to show that the
// construction itself is sound, then three broken ones. Kind and message are both compared, so
// rewording an error means updating this test.
TEST(CommandReaders, FailWithTheReadersOwnMessages) {
  auto ok = page_matches_with("list", true);
  auto read = parse_command_matches(ok);
  ASSERT_TRUE(read.ok());
  // The reference points into read, which therefore has to stay in scope for the two checks below.
  const auto& list = as<PageCommand::List>(as<CliCommand::Page>(read->value).command.value);
  EXPECT_EQ(list.space, "DOCS");
  EXPECT_EQ(list.limit, 7u);

  auto missing = page_matches_with("list", false);
  auto r1 = parse_command_matches(missing);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().kind(), cli::ParseErrorKind::MissingRequiredArgument);
  // The message names the argument by its declared id, "space".
  EXPECT_EQ(r1.error().message(), "the following required argument was not provided: space");

  // space is supplied this time, so the unknown name is the one thing wrong and the error cannot
  // be put down to a missing argument.
  auto unknown = page_matches_with("fetch", true);
  auto r2 = parse_command_matches(unknown);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind(), cli::ParseErrorKind::InvalidSubcommand);
  EXPECT_EQ(r2.error().message(), "the subcommand 'fetch' wasn't recognized");

  // Nothing is declared and no subcommand is set, so the reader fails at the top level, before it
  // can look for a command group.
  cli::ArgMatches empty;
  auto r3 = parse_command_matches(empty);
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().kind(), cli::ParseErrorKind::MissingSubcommand);
  EXPECT_EQ(r3.error().message(), "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace velmora
