/*
 * Keeps answers about a content in one entry per content ID and serves repeated reads from it.
 * Reads of a content go through `cached`, which asks the inner provider on a miss; most writes go
 * through `written`, which drops the entry around the call. One mutex guards the maps and both
 * byte counters, and it is not held while the inner provider works. The counters must equal the
 * bytes held in the entries, so whatever adds or removes a body or a download adjusts them under
 * the same lock.
 */
#include "provider/read_cache.h"

namespace velmora {

// The lock is released during `read`, so a slow request does not hold up other threads. Two
// threads that miss together both read and both store, so each `store` must cope with an answer
// already there. A failed read is returned but not kept, and the next call tries again.
template <class T, class Lookup, class Read, class Store>
Result<T> ReadCache::cached(std::string_view content_id, Lookup lookup, Read read, Store store) const {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(content_id);
    if (it != entries_.end()) {
      if (std::optional<T> found = lookup(it->second)) return std::move(*found);
    }
  }
  Result<T> answer = read();
  if (answer.ok()) {
    std::lock_guard lock(mutex_);
    // Looked up afresh: the entry may have been added or erased while the lock was released, so
    // the earlier iterator cannot be reused.
    auto it = entries_.find(content_id);
    if (it == entries_.end()) it = entries_.emplace(std::string(content_id), Entry{}).first;
    store(it->second, *answer);
  }
  return answer;
}

// The first `forget` stops old answers being served while the write runs; the second drops what
// other threads stored meanwhile. Both happen whatever the result, since a write that reports
// failure may still have changed the content. The return type is deduced, so this definition has
// to stand above its first use.
template <class Write>
auto ReadCache::written(std::string_view content_id, Write write) const {
  forget(content_id);
  auto result = write();
  forget(content_id);
  return result;
}

namespace {

std::size_t body_size(const ContentRecord& record) { return record.body_storage ? record.body_storage->size() : 0; }

}  // namespace

// The caller must hold `mutex_`. The bytes are subtracted first, while the iterator is still
// valid.
void ReadCache::erase(std::map<std::string, Entry, std::less<>>::iterator it) const {
  for (const auto& [id, bytes] : it->second.downloads) download_bytes_ -= bytes.size();
  for (const auto& [key, record] : it->second.records) body_bytes_ -= body_size(record);
  entries_.erase(it);
}

void ReadCache::forget(std::string_view content_id) const {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(content_id); it != entries_.end()) erase(it);
}

Result<std::string> ReadCache::resolve_page_ref(std::string_view reference) const {
  {
    std::lock_guard lock(mutex_);
    if (auto it = references_.find(reference); it != references_.end()) return it->second;
  }
  VM_TRY(id, inner_.resolve_page_ref(reference));
  std::lock_guard lock(mutex_);
  // `emplace` keeps the answer already there if another thread resolved the same reference first.
  // No write drops references or spaces; they last as long as the cache.
  references_.emplace(std::string(reference), id);
  return id;
}

Result<SpaceRecord> ReadCache::get_space(std::string_view space) const {
  {
    std::lock_guard lock(mutex_);
    if (auto it = spaces_.find(space); it != spaces_.end()) return it->second;
  }
  VM_TRY(found, inner_.get_space(space));
  std::lock_guard lock(mutex_);
  spaces_.emplace(std::string(space), found);
  return found;
}

Result<ContentRecord> ReadCache::get_content(ContentKind kind, std::string_view id, bool include_body) const {
  // A record read without its body is kept apart from one read with it, so it cannot answer a call
  // that wants the body.
  const auto key = std::make_tuple(kind, include_body);
  return cached<ContentRecord>(
      id,
      [&](const Entry& e) -> std::optional<ContentRecord> {
        auto it = e.records.find(key);
        if (it == e.records.end()) return std::nullopt;
        return it->second;
      },
      [&] { return inner_.get_content(kind, id, include_body); },
      [&](Entry& e, const ContentRecord& record) {
        // The bytes of a record about to be replaced do not count against the budget. With 7 MiB
        // held, 2 MiB of them in the old record, a new one of 3 MiB gives 7 - 2 + 3 = 8 MiB, which
        // still fits. Past the budget nothing changes here, and the caller gets its record all the
        // same.
        const std::size_t held = e.records.contains(key) ? body_size(e.records.at(key)) : 0;
        if (body_bytes_ - held + body_size(record) > kBodyBudget) return;
        body_bytes_ = body_bytes_ - held + body_size(record);
        e.records.insert_or_assign(key, record);
      });
}

Result<std::vector<AttachmentRecord>> ReadCache::list_attachments(std::string_view content_id) const {
  // An empty list is an answer too; only an unset optional counts as a miss.
  return cached<std::vector<AttachmentRecord>>(
      content_id, [](const Entry& e) { return e.attachments; }, [&] { return inner_.list_attachments(content_id); },
      [](Entry& e, const std::vector<AttachmentRecord>& listed) { e.attachments = listed; });
}

Result<std::string> ReadCache::download_attachment(std::string_view content_id,
                                                   std::string_view attachment_id) const {
  return cached<std::string>(
      content_id,
      [&](const Entry& e) -> std::optional<std::string> {
        auto it = e.downloads.find(std::string(attachment_id));
        if (it == e.downloads.end()) return std::nullopt;
        return it->second;
      },
      [&] { return inner_.download_attachment(content_id, attachment_id); },
      [&](Entry& e, const std::string& bytes) {
        if (download_bytes_ + bytes.size() > kDownloadBudget) return;
        // Counted only when inserted: if another thread stored the same attachment first, adding
        // its size again would leave the total too high for good.
        if (e.downloads.emplace(std::string(attachment_id), bytes).second) download_bytes_ += bytes.size();
      });
}

Result<std::vector<std::string>> ReadCache::get_labels(std::string_view content_id) const {
  return cached<std::vector<std::string>>(
      content_id, [](const Entry& e) { return e.labels; }, [&] { return inner_.get_labels(content_id); },
      [](Entry& e, const std::vector<std::string>& labels) { e.labels = labels; });
}

Result<std::vector<PropertyRecord>> ReadCache::list_properties(std::string_view content_id) const {
  return cached<std::vector<PropertyRecord>>(
      content_id, [](const Entry& e) { return e.properties; }, [&] { return inner_.list_properties(content_id); },
      [](Entry& e, const std::vector<PropertyRecord>& properties) { e.properties = properties; });
}

Result<std::optional<PropertyRecord>> ReadCache::get_property(std::string_view content_id,
                                                              std::string_view key) const {
  // Two optionals: the outer one unset means not asked yet, the inner one unset means the inner
  // provider answered that there is no such property. That answer is kept as well.
  return cached<std::optional<PropertyRecord>>(
      content_id,
      [&](const Entry& e) -> std::optional<std::optional<PropertyRecord>> {
        auto it = e.property.find(std::string(key));
        if (it == e.property.end()) return std::nullopt;
        return it->second;
      },
      [&] { return inner_.get_property(content_id, key); },
      [&](Entry& e, const std::optional<PropertyRecord>& found) { e.property.insert_or_assign(std::string(key), found); });
}

// ---- writes: each forgets the content it writes to, before and after ------

Result<ContentRecord> ReadCache::create_content(const CreateContentRequest& request) const {
  auto created = inner_.create_content(request);
  // Pages linking to new content are updated once more, after a fresh read
  // of their record that must see any change made meanwhile.
  std::lock_guard lock(mutex_);
  // Only the records go; attachments, downloads, labels and properties stay. This happens after a
  // failed creation too.
  for (auto& [id, entry] : entries_) {
    for (const auto& [key, record] : entry.records) body_bytes_ -= body_size(record);
    entry.records.clear();
  }
  // Calls `erase` and not `forget`, which would lock `mutex_` a second time.
  if (created.ok())
    if (auto it = entries_.find(created->id); it != entries_.end()) erase(it);
  return created;
}

Result<ContentRecord> ReadCache::update_content(const UpdateContentRequest& request) const {
  forget(request.id);
  auto updated = inner_.update_content(request);
  forget(request.id);
  return updated;
}

Status ReadCache::delete_content(ContentKind kind, std::string_view id) const {
  return written(id, [&] { return inner_.delete_content(kind, id); });
}

Result<AttachmentRecord> ReadCache::upload_attachment(std::string_view content_id, std::string_view file_path,
                                                      std::optional<std::string_view> comment, bool replace,
                                                      bool minor_edit) const {
  return written(content_id, [&] { return inner_.upload_attachment(content_id, file_path, comment, replace, minor_edit); });
}

Status ReadCache::delete_attachment(std::string_view content_id, std::string_view attachment_id) const {
  return written(content_id, [&] { return inner_.delete_attachment(content_id, attachment_id); });
}

Status ReadCache::add_labels(std::string_view content_id, std::string_view label) const {
  return written(content_id, [&] { return inner_.add_labels(content_id, label); });
}

Status ReadCache::remove_label(std::string_view content_id, std::string_view label) const {
  return written(content_id, [&] { return inner_.remove_label(content_id, label); });
}

Result<PropertyRecord> ReadCache::set_property(std::string_view content_id, std::string_view key,
                                               nlohmann::json value) const {
  // Moving `value` is fine because `written` runs the lambda exactly once.
  return written(content_id, [&] { return inner_.set_property(content_id, key, std::move(value)); });
}

Status ReadCache::delete_property(std::string_view content_id, std::string_view key) const {
  return written(content_id, [&] { return inner_.delete_property(content_id, key); });
}

}  // namespace velmora
