// The typed records every command line is read into. Each field is named
// exactly like the argument id it is read from; each subcommand level is a
// struct holding a `std::variant` of its subcommands in declaration order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/values.h"
#include "output/format.h"
#include "records/kinds.h"

namespace velmora {

using Path = std::filesystem::path;

// ---- shared flattened records ----

struct BodyInput {
  // Body text and body file are independent optionals, so the record can hold both, either or
  // neither. Code that takes a BodyInput has to handle the neither case, which is also the default
  // state.
  std::optional<std::string> body;
  std::optional<Path> body_file;
  BodyFormat format = BodyFormat::Markdown;
  bool allow_lossy = false;
};

// Embedded by value in both AuthLoginArgs and ProfileAddArgs, so a field added here appears in
// `auth login` and `profile add` alike.
struct ProfileInputArgs {
  std::optional<ProviderKind> provider;
  std::optional<std::string> domain;
  std::optional<std::string> api_path;
  // Kept as text, unlike `provider`, which is already an enum, so users of this field compare
  // strings.
  std::optional<std::string> auth_type;  // "basic" or "bearer"
  std::optional<std::string> username;
  std::optional<std::string> token;
  // Only the flag is stored. Setting it leaves `token` empty until some other code fills it.
  bool token_stdin = false;
  bool read_only = false;
  bool non_interactive = false;
  bool insecure_storage = false;
  std::optional<std::string> cloud_id;
  std::optional<std::string> token_kind;  // "scoped" or "classic"
  std::optional<std::string> expires_at;  // YYYY-MM-DD as typed
};

// ---- auth, profile, config ----

struct AuthLoginArgs {
  // Optional here but a plain string in ProfileAddArgs, so login code must cope with no name being
  // given.
  std::optional<std::string> name;
  ProfileInputArgs profile_input;
};

struct AuthCommand {
  struct Login {
    // Owning pointer, which keeps the large login record out of the variant's inline storage. It
    // also makes Login move-only, and through it AuthCommand, CliCommand and Cli, so a parsed
    // result must be moved, not copied. A default-constructed Login holds null, so `args` must be
    // set before it is dereferenced.
    std::unique_ptr<AuthLoginArgs> args;
  };
  struct Status {
    bool offline = false;
  };
  struct Logout {};
  struct Migrate {};
  // Login comes first, so a default-constructed AuthCommand holds a Login with null `args`.
  std::variant<Login, Status, Logout, Migrate> value;
};

struct ProfileAddArgs {
  std::string name;
  ProfileInputArgs profile_input;
};

struct ProfileCommand {
  struct Add {
    ProfileAddArgs args;
  };
  struct List {
    // Empty means no limit was given, which stays distinct from an explicit 0. The other list
    // records start from a number instead.
    std::optional<std::size_t> limit;
    std::size_t offset = 0;
    std::optional<std::string> fields;
  };
  struct Use {
    std::string name;
  };
  struct Remove {
    std::string name;
  };
  std::variant<Add, List, Use, Remove> value;
};

struct ConfigCommand {
  struct Show {};
  // Inside ConfigCommand this name hides the namespace-level `Path` alias, so a file path field
  // added here would have to be spelled std::filesystem::path.
  struct Path {};
  std::variant<Show, Path> value;
};

// ---- space, search ----

struct SpaceCommand {
  struct List {
    std::size_t limit = 100;
    std::size_t offset = 0;
    // Stored beside `limit` without changing it: with `all` set, `limit` still reads 100 unless
    // another value was given, so the consumer must decide which one wins.
    bool all = false;
    std::optional<std::string> fields;
  };
  struct Get {
    std::string space;
  };
  std::variant<List, Get> value;
};

struct SearchArgs {
  std::string query;
  bool cql = false;
  std::optional<std::string> space;
  std::optional<SearchContentType> type;
  std::size_t limit = 20;
  std::size_t offset = 0;
  std::optional<std::string> fields;
};

// ---- page, blog, pull ----

struct PageWriteContentArgs {
  std::string title;
  std::string space;
  std::optional<std::string> parent;
  BodyInput body;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::string status = "current";
};

// Optional fields separate "not given" from "given as empty": an absent title is nullopt, while an
// empty one is a present, empty string. PageWriteContentArgs has no such distinction for its title
// and space.
struct PageUpdateContentArgs {
  std::string reference;
  std::optional<std::string> title;
  std::optional<std::string> parent;
  BodyInput body;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  // The vectors cannot show whether a label was given at all, since absent and empty look the
  // same. The replace flags carry that intent separately.
  bool replace_labels = false;
  bool replace_properties = false;
  std::optional<std::uint64_t> version;
  // Has no "current" default, unlike creation, so an update that never mentioned status can be
  // recognised.
  std::optional<std::string> status;
};

struct PageCommand {
  struct List {
    std::string space;
    std::size_t limit = 200;
    std::size_t offset = 0;
    bool all = false;
    std::optional<std::string> fields;
  };
  struct Get {
    std::string reference;
    bool show_body = false;
  };
  struct Tree {
    std::string reference;
    // One of the few flags here that starts true, so a reader has to store false explicitly to
    // turn it off.
    bool recursive = true;
  };
  struct Move {
    std::string reference;
    std::string parent;
  };
  struct Create {
    PageWriteContentArgs args;
  };
  struct Update {
    PageUpdateContentArgs args;
  };
  struct Delete {
    std::string reference;
  };
  std::variant<List, Get, Tree, Move, Create, Update, Delete> value;
};

struct BlogWriteContentArgs {
  std::string title;
  std::string space;
  BodyInput body;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::string status = "current";
};

struct BlogUpdateContentArgs {
  std::string reference;
  std::optional<std::string> title;
  BodyInput body;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  bool replace_labels = false;
  bool replace_properties = false;
  std::optional<std::uint64_t> version;
  std::optional<std::string> status;
};

struct BlogCommand {
  struct List {
    std::string space;
    std::size_t limit = 50;
    std::size_t offset = 0;
    bool all = false;
    std::optional<std::string> fields;
  };
  struct Get {
    // Get and Delete call this `id` while Update uses `reference`. The names follow the argument
    // ids, so renaming one means changing the argument too.
    std::string id;
    bool show_body = false;
  };
  struct Create {
    BlogWriteContentArgs args;
  };
  struct Update {
    BlogUpdateContentArgs args;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Get, Create, Update, Delete> value;
};

// Page and Tree have identical fields but stay separate types, so that the variant's alternative
// alone tells which was chosen.
struct PullCommand {
  struct Page {
    std::string reference;
    Path output;
    bool force = false;
  };
  struct Tree {
    std::string reference;
    Path output;
    bool force = false;
  };
  struct Space {
    std::string space;
    Path output;
    std::optional<std::string> since;  // as typed
    bool force = false;
  };
  std::variant<Page, Tree, Space> value;
};

// ---- doctor, plan, tui, apply ----

struct DoctorArgs {
  std::optional<std::string> space;
  std::optional<Path> path;
  bool offline = false;
};

struct PlanArgs {
  // A plain path, empty by default, whereas DoctorArgs and TuiArgs use an optional to mark an
  // absent path.
  Path path;
  bool allow_lossy = false;
  bool delete_remote = false;
  bool diff = false;
};

struct TuiArgs {
  std::optional<std::string> space;
  std::optional<Path> path;
  bool delete_remote = false;
  std::size_t page_size = 200;
};

struct ApplyArgs {
  Path path;
  bool allow_lossy = false;
  bool delete_remote = false;
  bool force = false;
};

// ---- attachment, label, comment, property ----

// The `List` variant shared by the four page-item commands.
struct PageItemList {
  // One type behind four `List` aliases, so a function overloaded on it cannot tell attachments
  // from labels. The enclosing command has to supply that.
  std::string reference;
  std::size_t limit = 100;
  std::size_t offset = 0;
  std::optional<std::string> fields;
};

struct AttachmentCommand {
  using List = PageItemList;
  struct Download {
    std::string reference;
    std::string attachment_id;
    Path output;
    bool force = false;
  };
  struct Upload {
    std::string reference;
    // Can hold several files for one upload, and the type itself permits an empty list.
    std::vector<Path> files;
    std::optional<std::string> comment;
    bool replace = false;
    bool minor_edit = false;
  };
  struct Delete {
    std::string reference;
    std::string attachment_id;
  };
  std::variant<List, Download, Upload, Delete> value;
};

struct LabelCommand {
  using List = PageItemList;
  struct Add {
    std::string reference;
    std::string label;
  };
  struct Remove {
    std::string reference;
    std::string label;
  };
  std::variant<List, Add, Remove> value;
};

struct CommentCommand {
  using List = PageItemList;
  struct Add {
    std::string reference;
    BodyInput body;
  };
  struct Update {
    // Update and Delete identify the comment directly and carry no page reference, unlike Add.
    std::string comment_id;
    BodyInput body;
  };
  struct Delete {
    std::string comment_id;
  };
  std::variant<List, Add, Update, Delete> value;
};

struct PropertyCommand {
  using List = PageItemList;
  struct Get {
    std::string reference;
    std::string key;
  };
  struct Set {
    std::string reference;
    std::string key;
    std::string value;  // as typed; JSON unless `raw`
    bool raw = false;
  };
  struct Delete {
    std::string reference;
    std::string key;
  };
  std::variant<List, Get, Set, Delete> value;
};

// ---- the top level ----

struct CliCommand {
  struct Init {};
  struct Auth {
    AuthCommand command;
  };
  struct Profile {
    ProfileCommand command;
  };
  struct Config {
    ConfigCommand command;
  };
  struct Space {
    SpaceCommand command;
  };
  struct Search {
    SearchArgs args;
  };
  struct Page {
    PageCommand command;
  };
  struct Blog {
    BlogCommand command;
  };
  struct Pull {
    PullCommand command;
  };
  struct Doctor {
    DoctorArgs args;
  };
  struct Plan {
    PlanArgs args;
  };
  struct Tui {
    TuiArgs args;
  };
  struct Apply {
    ApplyArgs args;
  };
  struct Attachment {
    AttachmentCommand command;
  };
  struct Label {
    LabelCommand command;
  };
  struct Comment {
    CommentCommand command;
  };
  struct Property {
    PropertyCommand command;
  };
  struct Completions {
    CompletionShell shell = CompletionShell::Bash;
  };
  struct Schema {
    std::optional<std::string> command;
  };
  // Order fixes each alternative's index, so inserting one shifts those after it. `page get` gives
  // Page, index 6, whose own `command.value` holds Get, index 1. Init is first and therefore the
  // default.
  std::variant<Init, Auth, Profile, Config, Space, Search, Page, Blog, Pull, Doctor, Plan, Tui,
               Apply, Attachment, Label, Comment, Property, Completions, Schema>
      value;

  // The command name of the chosen variant ("page").
  std::string_view name() const;
};

struct Cli {
  OutputFormat output_format = OutputFormat::Auto;
  // Independent of `output_format`: setting this leaves the format at Auto, so code choosing the
  // output must look at both.
  bool json = false;
  std::optional<std::string> profile;
  bool quiet = false;
  bool no_color = false;
  bool yes = false;
  CliCommand command;
};

}  // namespace velmora
