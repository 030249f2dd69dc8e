/*
 * Turns the matches of a parsed command line into typed records. Control starts in
 * `parse_cli_matches`, which parses the arguments against the definition tree, takes the global
 * values, then follows the subcommand names down through tables of readers until one fills a
 * record. A record's reader wraps its matches in a `Reader`, takes the fields by id and ends with
 * `finish`, which gives either the record or the first failure. Failures travel up as values and
 * get their usage line at the top, while a disagreement between these readers and the definitions
 * aborts the process.
 */
#include "cli/args/read.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include "cli/definitions/definitions.h"

namespace velmora {

namespace {

using cli::ArgMatches;
using cli::ParseError;
using cli::ParseErrorKind;

// Meant for a disagreement between two places in the program, not for bad input from the user, so
// it ends the process instead of returning a `ParseError`.
[[noreturn]] void definition_mismatch(std::string_view id, std::string_view why) {
  std::fputs(fmt::format("Mismatch between definition and access of `{}`. {}\n", id, why).c_str(),
             stderr);
  std::abort();
}

// Carries no usage line; `parse_cli_matches` adds that once the error has reached the top.
ParseError missing_argument(std::string_view id) {
  return ParseError::raw(ParseErrorKind::MissingRequiredArgument,
                         fmt::format("the following required argument was not provided: {}", id));
}

// Takes the fields of one record out of the matches in declaration order;
// the first failure is kept and every later read is skipped.
class Reader {
 public:
  // Keeps a reference, so the matches must outlive the reader. Several readers may work on the
  // same matches one after another, as `flattened` does.
  explicit Reader(ArgMatches& m) : m_(m) {}

  // The empty string returned on failure is only a filler. A caller can't tell it from a real
  // empty value; `finish` is what keeps it from getting out.
  std::string text(std::string_view id) {
    if (failed()) return {};
    auto v = m_.take_text(id);
    if (!v) {
      error_ = missing_argument(id);
      return {};
    }
    return std::move(*v);
  }
  // Absence is a normal result here and sets no error. An earlier failure gives nullopt too, so
  // nullopt alone doesn't prove that the argument was absent.
  std::optional<std::string> opt_text(std::string_view id) {
    if (failed()) return std::nullopt;
    return m_.take_text(id);
  }
  // After a failure this wraps the filler string of `text`, and `finish` then discards the record
  // that holds it.
  Path path(std::string_view id) { return Path(text(id)); }
  std::optional<Path> opt_path(std::string_view id) {
    auto v = opt_text(id);
    if (!v) return std::nullopt;
    return Path(std::move(*v));
  }
  // The matches must hold a value for this id, or the whole record fails. Use `opt_count` where
  // absence has a meaning of its own.
  std::size_t count(std::string_view id) {
    if (failed()) return 0;
    auto v = m_.take_usize(id);
    if (!v) {
      error_ = missing_argument(id);
      return 0;
    }
    return *v;
  }
  std::optional<std::size_t> opt_count(std::string_view id) {
    if (failed()) return std::nullopt;
    return m_.take_usize(id);
  }
  std::optional<std::uint64_t> opt_u64(std::string_view id) {
    if (failed()) return std::nullopt;
    return m_.take_u64(id);
  }
  // Takes a plain bool from the matches, so unlike `boolean` it has no missing case to report.
  bool flag(std::string_view id) {
    if (failed()) return false;
    return m_.take_flag(id);
  }
  // For an option that carries a true or false value. No value is an error here, not false.
  bool boolean(std::string_view id) {
    if (failed()) return false;
    auto v = m_.take_bool(id);
    if (!v) {
      error_ = missing_argument(id);
      return false;
    }
    return *v;
  }
  // Sets no error for an absent list, so a rule such as "at least one" can't be enforced by this
  // read.
  std::vector<std::string> texts(std::string_view id) {
    if (failed()) return {};
    return m_.take_many_text(id);
  }
  // `texts` gives an empty list after a failure, so the loop needs no check of its own. The list
  // is a temporary that lives until the loop ends, which lets its strings be moved out.
  std::vector<Path> paths(std::string_view id) {
    std::vector<Path> out;
    for (auto& t : texts(id)) out.emplace_back(std::move(t));
    return out;
  }
  // `from` maps the text to an enumerator, or to nullopt when it doesn't know the text. The values
  // the definitions accept must therefore all be known to `from`: one added there alone aborts the
  // process as soon as a user picks it.
  template <class E>
  std::optional<E> opt_enum(std::string_view id, std::optional<E> (*from)(std::string_view)) {
    auto t = opt_text(id);
    if (!t) return std::nullopt;
    auto v = from(*t);
    if (!v) definition_mismatch(id, fmt::format("The value `{}` is not one of the enumeration.", *t));
    return v;
  }
  // Built on `opt_enum`, with absence turned into an error. `E{}` is the filler on failure, so the
  // enumeration has to be value-initializable.
  template <class E>
  E required_enum(std::string_view id, std::optional<E> (*from)(std::string_view)) {
    // Needed although `opt_enum` checks as well: its nullopt after an earlier failure would look
    // like a missing argument below and overwrite the first error.
    if (failed()) return E{};
    auto v = opt_enum(id, from);
    if (!v) {
      error_ = missing_argument(id);
      return E{};
    }
    return *v;
  }
  // Reads a flattened record at this place of the order.
  template <class T>
  T flattened(ParseResult<T> (*reader)(ArgMatches&)) {
    // The inner reader gets the same matches, not those of a subcommand, so its ids share one set
    // with the outer record's ids. `T` must be default-constructible to serve as the filler.
    if (failed()) return T{};
    auto r = reader(m_);
    if (!r) {
      // Storing the inner failure as this reader's own makes the remaining reads of the outer
      // record skip, just as after a direct failure.
      error_ = std::move(r.error());
      return T{};
    }
    return std::move(r).value();
  }

  bool failed() const { return error_.has_value(); }

  // Call it once, as the last step: it moves the error out, and the values read before it mean
  // something only if it returns the record. A partly filled `value` is dropped when there is an
  // error.
  template <class T>
  ParseResult<T> finish(T value) {
    if (error_) return std::move(*error_);
    return value;
  }

 private:
  ArgMatches& m_;
  // Empty as long as each read has succeeded. The reads test it before they touch the matches,
  // which is what keeps the first error from being replaced.
  std::optional<ParseError> error_;
};

// A `std::function` rather than a plain function pointer, because the closures made by `nested`
// capture the reader they call.
template <class T>
using VariantReader = std::function<ParseResult<T>(ArgMatches&)>;

// One row of a dispatch table. `name` doesn't own its text, so it has to point at something that
// outlives the table, as the string literals used here do.
template <class T>
struct SubcommandEntry {
  std::string_view name;
  VariantReader<T> read;
};

// The chosen subcommand, read into the variant whose command name it is.
template <class T>
ParseResult<T> read_subcommand(ArgMatches& m, std::initializer_list<SubcommandEntry<T>> table) {
  // Gives the name of the chosen subcommand together with that subcommand's own matches.
  auto sub = m.take_subcommand();
  if (!sub) {
    return ParseError::raw(ParseErrorKind::MissingSubcommand,
                           "a subcommand is required but one was not provided");
  }
  // The first row with an equal name wins, so the order of rows matters only for duplicates. The
  // row's reader gets the nested matches in `sub->second`, not `m`, and can't see the ids of the
  // parent level.
  for (const auto& entry : table) {
    if (entry.name == sub->first) return entry.read(sub->second);
  }
  // Reached when the chosen name has no row in the table. A subcommand added to the definitions
  // needs a row here too, or choosing it ends in this error.
  return ParseError::raw(ParseErrorKind::InvalidSubcommand,
                         fmt::format("the subcommand '{}' wasn't recognized", sub->first));
}

// A variant that carries nothing.
template <class T, class V>
VariantReader<T> unit() {
  // `V{}` picks the alternative and `T{...}` wraps it in the command type; the matches are left
  // unread.
  return [](ArgMatches&) -> ParseResult<T> { return T{V{}}; };
}

// A variant carrying a nested enumeration or record read by `reader`.
template <class T, class V, class Inner>
VariantReader<T> nested(ParseResult<Inner> (*reader)(ArgMatches&)) {
  // Captures the function pointer by value, so the closure stays valid after `nested` has
  // returned.
  return [reader](ArgMatches& m) -> ParseResult<T> {
    auto r = reader(m);
    // The error is moved across on its own because a `ParseResult<Inner>` is a different type from
    // the `ParseResult<T>` returned here.
    if (!r) return std::move(r.error());
    return T{V{std::move(r).value()}};
  };
}

// Shared by the "list" subcommands of attachments, labels, comments and properties, so a change to
// these ids has to suit all four definitions.
ParseResult<PageItemList> page_item_list(ArgMatches& m) {
  Reader r(m);
  PageItemList v;
  v.reference = r.text("reference");
  v.limit = r.count("limit");
  v.offset = r.count("offset");
  v.fields = r.opt_text("fields");
  return r.finish(std::move(v));
}

template <class T>
VariantReader<T> list_variant() {
  // Unlike `nested`, this hands the record straight to `T` with no `V` around it, so `T` must be
  // constructible from a `PageItemList`.
  return [](ArgMatches& m) -> ParseResult<T> {
    auto r = page_item_list(m);
    if (!r) return std::move(r.error());
    return T{std::move(r).value()};
  };
}

// ---- auth and profile ----

ParseResult<ProfileAddArgs> profile_add_args_from_matches(ArgMatches& m) {
  // The name is required here, whereas `auth_login_args_from_matches` lets it be absent. Both take
  // the remaining profile fields from the same flattened reader.
  Reader r(m);
  ProfileAddArgs v;
  v.name = r.text("name");
  v.profile_input = r.flattened(&profile_input_args_from_matches);
  return r.finish(std::move(v));
}

ParseResult<AuthCommand> auth_command_from_matches(ArgMatches& m) {
  using C = AuthCommand;
  // "login" doesn't use `nested` because its variant holds the record through a `unique_ptr`,
  // which has to be made by hand.
  return read_subcommand<C>(
      m, {{"login",
           [](ArgMatches& sm) -> ParseResult<C> {
             auto r = auth_login_args_from_matches(sm);
             if (!r) return std::move(r.error());
             return C{C::Login{std::make_unique<AuthLoginArgs>(std::move(r).value())}};
           }},
          {"status",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Status v;
             v.offline = r.flag("offline");
             return r.finish(C{v});
           }},
          {"logout", unit<C, C::Logout>()},
          {"migrate", unit<C, C::Migrate>()}});
}

ParseResult<ProfileCommand> profile_command_from_matches(ArgMatches& m) {
  using C = ProfileCommand;
  return read_subcommand<C>(
      m, {{"add", nested<C, C::Add>(&profile_add_args_from_matches)},
          {"list",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::List v;
             // Optional here, while the other lists in these tables read their limit with `count`.
             // A missing limit is passed on as nullopt instead of failing the command.
             v.limit = r.opt_count("limit");
             v.offset = r.count("offset");
             v.fields = r.opt_text("fields");
             return r.finish(C{std::move(v)});
           }},
          {"use",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             // On failure the variant is built around an empty name, and `finish` returns the
             // error in its place.
             C::Use v{r.text("name")};
             return r.finish(C{std::move(v)});
           }},
          {"remove", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Remove v{r.text("name")};
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<ConfigCommand> config_command_from_matches(ArgMatches& m) {
  using C = ConfigCommand;
  return read_subcommand<C>(m, {{"show", unit<C, C::Show>()}, {"path", unit<C, C::Path>()}});
}

// ---- space, search ----

ParseResult<SpaceCommand> space_command_from_matches(ArgMatches& m) {
  using C = SpaceCommand;
  return read_subcommand<C>(m, {{"list",
                                 [](ArgMatches& sm) -> ParseResult<C> {
                                   Reader r(sm);
                                   C::List v;
                                   v.limit = r.count("limit");
                                   v.offset = r.count("offset");
                                   // Read alongside the limit and offset without any check between
                                   // them; how the three combine is left to whoever runs the
                                   // command.
                                   v.all = r.flag("all");
                                   v.fields = r.opt_text("fields");
                                   return r.finish(C{std::move(v)});
                                 }},
                                {"get", [](ArgMatches& sm) -> ParseResult<C> {
                                   Reader r(sm);
                                   C::Get v{r.text("space")};
                                   return r.finish(C{std::move(v)});
                                 }}});
}

ParseResult<SearchArgs> search_args_from_matches(ArgMatches& m) {
  Reader r(m);
  SearchArgs v;
  v.query = r.text("query");
  v.cql = r.flag("cql");
  v.space = r.opt_text("space");
  // Absent leaves nullopt. A text that `search_content_type_from` doesn't know aborts through
  // `opt_enum`.
  v.type = r.opt_enum("type", &search_content_type_from);
  v.limit = r.count("limit");
  v.offset = r.count("offset");
  v.fields = r.opt_text("fields");
  return r.finish(std::move(v));
}

// ---- page, blog, pull ----

ParseResult<PageWriteContentArgs> page_write_content_args_from_matches(ArgMatches& m) {
  // Creating needs a title, a space and a status, so those are read with `text`; only the parent
  // may be absent.
  Reader r(m);
  PageWriteContentArgs v;
  v.title = r.text("title");
  v.space = r.text("space");
  v.parent = r.opt_text("parent");
  v.body = r.flattened(&body_input_from_matches);
  v.labels = r.texts("labels");
  v.properties = r.texts("properties");
  v.status = r.text("status");
  return r.finish(std::move(v));
}

ParseResult<PageUpdateContentArgs> page_update_content_args_from_matches(ArgMatches& m) {
  // Only the reference is a required text here. The title, parent, version and status stay nullopt
  // when not given, which keeps "not given" distinct from an empty value.
  Reader r(m);
  PageUpdateContentArgs v;
  v.reference = r.text("reference");
  v.title = r.opt_text("title");
  v.parent = r.opt_text("parent");
  v.body = r.flattened(&body_input_from_matches);
  v.labels = r.texts("labels");
  v.properties = r.texts("properties");
  // Kept beside the lists and not applied to them: an empty `labels` with this flag set passes
  // through as it is.
  v.replace_labels = r.flag("replace_labels");
  v.replace_properties = r.flag("replace_properties");
  v.version = r.opt_u64("version");
  v.status = r.opt_text("status");
  return r.finish(std::move(v));
}

ParseResult<PageCommand> page_command_from_matches(ArgMatches& m) {
  using C = PageCommand;
  return read_subcommand<C>(
      m, {{"list",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::List v;
             v.space = r.text("space");
             v.limit = r.count("limit");
             v.offset = r.count("offset");
             v.all = r.flag("all");
             v.fields = r.opt_text("fields");
             return r.finish(C{std::move(v)});
           }},
          {"get",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Get v;
             v.reference = r.text("reference");
             v.show_body = r.flag("show_body");
             return r.finish(C{std::move(v)});
           }},
          {"tree",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Tree v;
             v.reference = r.text("reference");
             // Read with `boolean`, so the matches must hold an explicit true or false; with
             // `flag` a missing value couldn't be noticed.
             v.recursive = r.boolean("recursive");
             return r.finish(C{std::move(v)});
           }},
          {"move",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Move v;
             v.reference = r.text("reference");
             v.parent = r.text("parent");
             return r.finish(C{std::move(v)});
           }},
          {"create", nested<C, C::Create>(&page_write_content_args_from_matches)},
          {"update", nested<C, C::Update>(&page_update_content_args_from_matches)},
          {"delete", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Delete v{r.text("reference")};
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<BlogWriteContentArgs> blog_write_content_args_from_matches(ArgMatches& m) {
  // Follows the page reader but has no parent field.
  Reader r(m);
  BlogWriteContentArgs v;
  v.title = r.text("title");
  v.space = r.text("space");
  v.body = r.flattened(&body_input_from_matches);
  v.labels = r.texts("labels");
  v.properties = r.texts("properties");
  v.status = r.text("status");
  return r.finish(std::move(v));
}

ParseResult<BlogUpdateContentArgs> blog_update_content_args_from_matches(ArgMatches& m) {
  Reader r(m);
  BlogUpdateContentArgs v;
  // Update names the post by "reference", while "get" and "delete" below read "id". The ids must
  // follow each subcommand's definition, so don't unify them on this side alone.
  v.reference = r.text("reference");
  v.title = r.opt_text("title");
  v.body = r.flattened(&body_input_from_matches);
  v.labels = r.texts("labels");
  v.properties = r.texts("properties");
  v.replace_labels = r.flag("replace_labels");
  v.replace_properties = r.flag("replace_properties");
  v.version = r.opt_u64("version");
  v.status = r.opt_text("status");
  return r.finish(std::move(v));
}

ParseResult<BlogCommand> blog_command_from_matches(ArgMatches& m) {
  using C = BlogCommand;
  return read_subcommand<C>(
      m, {{"list",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::List v;
             v.space = r.text("space");
             v.limit = r.count("limit");
             v.offset = r.count("offset");
             v.all = r.flag("all");
             v.fields = r.opt_text("fields");
             return r.finish(C{std::move(v)});
           }},
          {"get",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Get v;
             v.id = r.text("id");
             v.show_body = r.flag("show_body");
             return r.finish(C{std::move(v)});
           }},
          {"create", nested<C, C::Create>(&blog_write_content_args_from_matches)},
          {"update", nested<C, C::Update>(&blog_update_content_args_from_matches)},
          {"delete", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Delete v{r.text("id")};
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<PullCommand> pull_command_from_matches(ArgMatches& m) {
  using C = PullCommand;
  return read_subcommand<C>(
      m, {{"page",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Page v;
             v.reference = r.text("reference");
             v.output = r.path("output");
             v.force = r.flag("force");
             return r.finish(C{std::move(v)});
           }},
          {"tree",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Tree v;
             v.reference = r.text("reference");
             v.output = r.path("output");
             v.force = r.flag("force");
             return r.finish(C{std::move(v)});
           }},
          {"space", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Space v;
             v.space = r.text("space");
             v.output = r.path("output");
             // Passed on as the user's text; its form isn't checked at this point.
             v.since = r.opt_text("since");
             v.force = r.flag("force");
             return r.finish(C{std::move(v)});
           }}});
}

// The command-line spelling ("data-center"), not the stored one.
std::optional<ProviderKind> provider_kind_from(std::string_view text) {
  // The match is exact: "cloud" gives `Cloud`, but "Cloud" gives nullopt, which `opt_enum` treats
  // as a mismatch with the definitions and aborts.
  if (text == "cloud") return ProviderKind::Cloud;
  if (text == "data-center") return ProviderKind::DataCenter;
  return std::nullopt;
}

}  // namespace

// ---- readers with names of their own ----

ParseResult<BodyInput> body_input_from_matches(ArgMatches& m) {
  // Flattened into the page, blog and comment records, so its four ids must exist on each of those
  // subcommands. This reader accepts a body, a body file, both or neither.
  Reader r(m);
  BodyInput v;
  v.body = r.opt_text("body");
  v.body_file = r.opt_path("body_file");
  // The matches must hold a format even when no body was given; otherwise the enclosing record
  // fails as well.
  v.format = r.required_enum("format", &body_format_from);
  v.allow_lossy = r.flag("allow_lossy");
  return r.finish(std::move(v));
}

ParseResult<ProfileInputArgs> profile_input_args_from_matches(ArgMatches& m) {
  Reader r(m);
  ProfileInputArgs v;
  // With "data-center" in the matches, `opt_enum` passes the text to `provider_kind_from` and
  // stores `DataCenter`; with nothing there the field stays nullopt.
  v.provider = r.opt_enum("provider", &provider_kind_from);
  v.domain = r.opt_text("domain");
  v.api_path = r.opt_text("api_path");
  v.auth_type = r.opt_text("auth_type");
  v.username = r.opt_text("username");
  v.token = r.opt_text("token");
  // Only records the request; standard input isn't read here.
  v.token_stdin = r.flag("token_stdin");
  v.read_only = r.flag("read_only");
  v.non_interactive = r.flag("non_interactive");
  v.insecure_storage = r.flag("insecure_storage");
  v.cloud_id = r.opt_text("cloud_id");
  v.token_kind = r.opt_text("token_kind");
  v.expires_at = r.opt_text("expires_at");
  return r.finish(std::move(v));
}

ParseResult<AuthLoginArgs> auth_login_args_from_matches(ArgMatches& m) {
  Reader r(m);
  AuthLoginArgs v;
  // May be absent, so a login without a name is a valid record.
  v.name = r.opt_text("name");
  v.profile_input = r.flattened(&profile_input_args_from_matches);
  return r.finish(std::move(v));
}

ParseResult<DoctorArgs> doctor_args_from_matches(ArgMatches& m) {
  Reader r(m);
  DoctorArgs v;
  v.space = r.opt_text("space");
  // An absent path stays nullopt, unlike in `plan_args_from_matches` and
  // `apply_args_from_matches`, where it is an error.
  v.path = r.opt_path("path");
  v.offline = r.flag("offline");
  return r.finish(std::move(v));
}

ParseResult<PlanArgs> plan_args_from_matches(ArgMatches& m) {
  Reader r(m);
  PlanArgs v;
  v.path = r.path("path");
  v.allow_lossy = r.flag("allow_lossy");
  v.delete_remote = r.flag("delete_remote");
  v.diff = r.flag("diff");
  return r.finish(std::move(v));
}

ParseResult<TuiArgs> tui_args_from_matches(ArgMatches& m) {
  Reader r(m);
  TuiArgs v;
  v.space = r.opt_text("space");
  v.path = r.opt_path("path");
  v.delete_remote = r.flag("delete_remote");
  // Required in the matches, although the space and path above may be absent.
  v.page_size = r.count("page_size");
  return r.finish(std::move(v));
}

ParseResult<ApplyArgs> apply_args_from_matches(ArgMatches& m) {
  Reader r(m);
  ApplyArgs v;
  v.path = r.path("path");
  v.allow_lossy = r.flag("allow_lossy");
  v.delete_remote = r.flag("delete_remote");
  v.force = r.flag("force");
  return r.finish(std::move(v));
}

ParseResult<AttachmentCommand> attachment_command_from_matches(ArgMatches& m) {
  using C = AttachmentCommand;
  return read_subcommand<C>(
      m, {{"list", list_variant<C>()},
          {"download",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Download v;
             v.reference = r.text("reference");
             v.attachment_id = r.text("attachment_id");
             v.output = r.path("output");
             v.force = r.flag("force");
             return r.finish(C{std::move(v)});
           }},
          {"upload",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Upload v;
             v.reference = r.text("reference");
             // Each text becomes one path, in the order in which the matches give them. An empty
             // list isn't an error of this reader.
             v.files = r.paths("files");
             v.comment = r.opt_text("comment");
             v.replace = r.flag("replace");
             v.minor_edit = r.flag("minor_edit");
             return r.finish(C{std::move(v)});
           }},
          {"delete", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Delete v;
             v.reference = r.text("reference");
             v.attachment_id = r.text("attachment_id");
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<LabelCommand> label_command_from_matches(ArgMatches& m) {
  using C = LabelCommand;
  // A factory for the two subcommands with the same fields. Only the type of `tag` is used, to
  // name the variant `V`; its value is ignored. The returned closure captures nothing, so it can
  // outlive the call that made it.
  auto reference_and_label = [](auto tag) {
    using V = decltype(tag);
    return [](ArgMatches& sm) -> ParseResult<C> {
      Reader r(sm);
      V v;
      v.reference = r.text("reference");
      v.label = r.text("label");
      return r.finish(C{std::move(v)});
    };
  };
  return read_subcommand<C>(m, {{"list", list_variant<C>()},
                                {"add", reference_and_label(C::Add{})},
                                {"remove", reference_and_label(C::Remove{})}});
}

ParseResult<CommentCommand> comment_command_from_matches(ArgMatches& m) {
  using C = CommentCommand;
  return read_subcommand<C>(
      m, {{"list", list_variant<C>()},
          {"add",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Add v;
             v.reference = r.text("reference");
             // The body fields are ids of the "add" subcommand itself, read from the same `sm` as
             // the reference.
             v.body = r.flattened(&body_input_from_matches);
             return r.finish(C{std::move(v)});
           }},
          {"update",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Update v;
             v.comment_id = r.text("comment_id");
             v.body = r.flattened(&body_input_from_matches);
             return r.finish(C{std::move(v)});
           }},
          {"delete", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Delete v{r.text("comment_id")};
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<PropertyCommand> property_command_from_matches(ArgMatches& m) {
  using C = PropertyCommand;
  // Works like the factory in `label_command_from_matches`, for "get" and "delete". "set" has
  // further fields and so needs its own reader.
  auto reference_and_key = [](auto tag) {
    using V = decltype(tag);
    return [](ArgMatches& sm) -> ParseResult<C> {
      Reader r(sm);
      V v;
      v.reference = r.text("reference");
      v.key = r.text("key");
      return r.finish(C{std::move(v)});
    };
  };
  return read_subcommand<C>(m, {{"list", list_variant<C>()},
                                {"get", reference_and_key(C::Get{})},
                                {"set",
                                 [](ArgMatches& sm) -> ParseResult<C> {
                                   Reader r(sm);
                                   C::Set v;
                                   v.reference = r.text("reference");
                                   v.key = r.text("key");
                                   v.value = r.text("value");
                                   // Stored next to the value, which stays plain text in either
                                   // case; nothing is parsed here.
                                   v.raw = r.flag("raw");
                                   return r.finish(C{std::move(v)});
                                 }},
                                {"delete", reference_and_key(C::Delete{})}});
}

// ---- the top level ----

ParseResult<CliCommand> parse_command_matches(ArgMatches& m) {
  using C = CliCommand;
  // Rows are found by name, so their order is free here. A new command also needs its name in
  // `CliCommand::name`, where the order does count.
  return read_subcommand<C>(
      m, {{"init", unit<C, C::Init>()},
          {"auth", nested<C, C::Auth>(&auth_command_from_matches)},
          {"profile", nested<C, C::Profile>(&profile_command_from_matches)},
          {"config", nested<C, C::Config>(&config_command_from_matches)},
          {"space", nested<C, C::Space>(&space_command_from_matches)},
          {"search", nested<C, C::Search>(&search_args_from_matches)},
          {"page", nested<C, C::Page>(&page_command_from_matches)},
          {"blog", nested<C, C::Blog>(&blog_command_from_matches)},
          {"pull", nested<C, C::Pull>(&pull_command_from_matches)},
          {"doctor", nested<C, C::Doctor>(&doctor_args_from_matches)},
          {"plan", nested<C, C::Plan>(&plan_args_from_matches)},
          {"tui", nested<C, C::Tui>(&tui_args_from_matches)},
          {"apply", nested<C, C::Apply>(&apply_args_from_matches)},
          {"attachment", nested<C, C::Attachment>(&attachment_command_from_matches)},
          {"label", nested<C, C::Label>(&label_command_from_matches)},
          {"comment", nested<C, C::Comment>(&comment_command_from_matches)},
          {"property", nested<C, C::Property>(&property_command_from_matches)},
          {"completions",
           [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Completions v;
             // A missing shell is a user error, while one that `completion_shell_from` doesn't
             // know aborts.
             v.shell = r.required_enum("shell", &completion_shell_from);
             return r.finish(C{v});
           }},
          {"schema", [](ArgMatches& sm) -> ParseResult<C> {
             Reader r(sm);
             C::Schema v;
             v.command = r.opt_text("command");
             return r.finish(C{std::move(v)});
           }}});
}

ParseResult<Cli> parse_cli_matches(const std::vector<std::string>& args,
                                   const cli::ParseOptions& options) {
  const cli::CommandDef root = build_cli_command();
  auto outcome = cli::parse_command_line(root, args, options);
  // Failures of the parser itself are returned as they come; only failures of the reading step
  // below have a usage line added here.
  if (!outcome) return std::move(outcome.error());
  // Refers into `outcome`, which therefore has to stay alive until `read` has run.
  ArgMatches& m = outcome.matches();

  // A closure, so that a missing output format and a failure deep inside a subcommand leave by the
  // same way and meet a single place that adds the usage line.
  auto read = [&]() -> ParseResult<Cli> {
    Cli cli;
    auto format_text = m.take_text("output_format");
    // No `Reader` is used at this level, so the missing case is returned at once and the globals
    // after it aren't read.
    if (!format_text) return missing_argument("output_format");
    auto format = parse_output_format(*format_text);
    if (!format) definition_mismatch("output_format", "The value is not an output format.");
    cli.output_format = *format;
    cli.json = m.take_flag("json");
    cli.profile = m.take_text("profile");
    cli.quiet = m.take_flag("quiet");
    cli.no_color = m.take_flag("no_color");
    cli.yes = m.take_flag("yes");
    // Uses the same root matches as the globals above; the subcommand's own matches are taken out
    // of them inside.
    auto command = parse_command_matches(m);
    if (!command) return std::move(command.error());
    cli.command = std::move(command).value();
    return cli;
  };
  auto result = read();
  if (!result) {
    // Formatted against a fresh tree so the usage line names the root command.
    return std::move(result.error()).with_usage(build_cli_command(), options.bin_name);
  }
  return result;
}

// Indexes the table by the position of the held alternative, so `kNames` must list the names in
// the order of the variant's alternatives: index 0 gives "init" and index 6 gives "page". An
// alternative inserted in the middle without its name here shifts the names after it.
std::string_view CliCommand::name() const {
  static constexpr std::string_view kNames[] = {
      "init",  "auth", "profile", "config",     "space", "search",  "page",
      "blog",  "pull", "doctor",  "plan",       "tui",   "apply",   "attachment",
      "label", "comment", "property", "completions", "schema"};
  return kNames[value.index()];
}

}  // namespace velmora
