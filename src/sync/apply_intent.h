// The create a new page directory is about to send, recorded in the
// directory until its sidecar names the new content. A run stopped between
// the create and the write-back finds the content it created on the next
// run instead of creating a second one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "provider/provider.h"
#include "records/error.h"
#include "records/json.h"
#include "records/kinds.h"
#include "records/output_records.h"

namespace velmora {

inline constexpr std::string_view kCreateIntentFileName = ".velmora-create.json";

struct CreateIntent {
  std::string space_key;
  std::string title;
  std::optional<std::string> parent_id;
  std::string storage_sha256;  // of the body sent

  bool operator==(const CreateIntent&) const = default;
};

const json::RecordDesc<CreateIntent>& json_record(const CreateIntent*);

// The intent recorded in `dir`; none when there is no file.
Result<std::optional<CreateIntent>> read_create_intent(const std::filesystem::path& dir);

// Replaces the intent of `dir`, flushed to disk before it returns.
Status write_create_intent(const std::filesystem::path& dir, const CreateIntent& intent);

// Removes the intent of `dir` (no file is fine), flushed to disk.
Status remove_create_intent(const std::filesystem::path& dir);

// The content an earlier run created from `intent`: the content of that
// kind, space and title whose body, and parent when one was sent, are what
// the intent says was sent. None when no content has that title; a
// Conflict naming `dir` when one has it but holds something else.
Result<std::optional<ContentRecord>> find_created_content(const Provider& provider, ContentKind kind,
                                                          const CreateIntent& intent,
                                                          const std::filesystem::path& dir);

}  // namespace velmora
