// The Cloud side of the fake Confluence site: REST version 1 under
// "{root}/wiki/rest/api" and version 2 under "{root}/wiki/api/v2", where the
// root is empty for a site and "/ex/confluence/{cloud_id}" behind the API
// gateway. Version 2 answers carry page and space IDs as JSON numbers.
#pragma once

#include "fake_confluence.h"

#include <string>

namespace velmora::testing {

// "/ex/confluence/{cloud_id}"
std::string gateway_root(const std::string& cloud_id);

// Options whose version 1 routes live under the root's "/wiki/rest/api".
FakeOptions cloud_options(const std::string& root = "", std::string expected_authorization = "Bearer test-token");

// Adds the version 2 routes (pages, attachment deletion) below the root.
void add_cloud_routes(FakeConfluence& server, const std::string& root = "");

// Serves the bytes of one attachment at its version 1 download URL.
void add_cloud_download(FakeConfluence& server, const std::string& root, const std::string& content_id,
                        const std::string& attachment_id);

}  // namespace velmora::testing
