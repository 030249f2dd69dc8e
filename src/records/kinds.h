// The two enumerations many records share: the Confluence edition and the
// kind of a content item.
#pragma once

#include "records/json.h"

#include <span>
#include <string_view>

namespace velmora {

enum class ProviderKind { Cloud, DataCenter };

// Written "cloud" / "data_center"; read from those names only (or the
// one-member object form {"cloud": null}).
std::span<const json::EnumName<ProviderKind>> json_enum(const ProviderKind*);
// The text form shown in messages and tables: the wire name.
std::string_view provider_kind_text(ProviderKind kind);

enum class ContentKind { Page, BlogPost };

// Written "page" / "blog_post"; never read.
std::span<const json::EnumName<ContentKind>> json_enum(const ContentKind*);
std::string_view content_kind_text(ContentKind kind);

}  // namespace velmora
