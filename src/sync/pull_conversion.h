// Pull's conversion of the pages it writes: each body to Markdown, links
// between pulled pages made relative, and proven by its push as apply would
// push it (`prove_pulled_body`).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"
#include "records/kinds.h"
#include "records/output_records.h"
#include "sync/page_dir.h"
#include "sync/pull_layout.h"
#include "sync/pull_links.h"
#include "sync/pull_proof.h"
#include "sync/tree.h"

namespace velmora {

// What every pulled document records of the site.
struct PulledSite {
  ProviderKind provider = ProviderKind::DataCenter;
  std::string web_path_prefix;
  std::string site_url;
};

class PullConversion {
 public:
  // The pages of one pull, laid out; both must outlive this. `site_web_base`
  // is the provider's `web_base_url`: only links into it are pulled links.
  PullConversion(const std::map<std::string, ContentRecord>& contents, const PullLayout& layout, PulledSite site,
                 std::string site_web_base);

  // The document of `record` as pulled, but for its attachments, body and
  // what is hashed from it.
  LocalDocument document(const ContentRecord& record) const;

  // `storage`, the body of `record` (whose document `doc` is), as pull
  // writes it and its push, proven; `attachments` are the record's own.
  Result<ProvenBody> body(const ContentRecord& record, const LocalDocument& doc, std::string_view storage,
                          const std::vector<AttachmentRecord>& attachments) const;

  // The file names of the attachments pull writes for the page
  // `content_id`, which links from other pages may name.
  void set_attachments(const std::string& content_id, std::set<std::string> file_names) {
    pulled_.set_attachments(content_id, std::move(file_names));
  }

 private:
  const std::map<std::string, ContentRecord>& contents_;
  const PullLayout& layout_;
  PulledSite site_;
  std::string site_web_base_;
  PulledPages pulled_;
  // The index links between pulled pages resolve by on push, from what each
  // document says of itself.
  DocumentIndex index_;
};

}  // namespace velmora
