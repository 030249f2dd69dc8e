// Attachments a content listing carried whole ("children.attachment"), kept
// for the content's next attachment listing, which they answer once without
// a request. A write to the content's attachments forgets them.
#pragma once

#include "records/output_records.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ListedAttachments {
 public:
  void remember(const std::string& content_id, std::vector<AttachmentRecord> attachments) {
    std::lock_guard lock(mutex_);
    listed_.insert_or_assign(content_id, std::move(attachments));
  }
  // The remembered list, taken: the next listing asks the server.
  std::optional<std::vector<AttachmentRecord>> take(std::string_view content_id) {
    std::lock_guard lock(mutex_);
    auto it = listed_.find(content_id);
    if (it == listed_.end()) return std::nullopt;
    std::vector<AttachmentRecord> out = std::move(it->second);
    listed_.erase(it);
    return out;
  }
  void forget(std::string_view content_id) {
    std::lock_guard lock(mutex_);
    if (auto it = listed_.find(content_id); it != listed_.end()) listed_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<AttachmentRecord>, std::less<>> listed_;
};

}  // namespace velmora
