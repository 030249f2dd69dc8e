// `blog list|get|create|update|delete`.
#pragma once

#include "cli/handlers.h"

namespace velmora {

// Fails with "blog update requires at least one requested change" when the
// arguments ask for nothing.
Status check_blog_update_args(const BlogUpdateContentArgs& args);

}  // namespace velmora
