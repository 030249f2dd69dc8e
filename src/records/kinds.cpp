/*
 * Maps the provider and content kinds to the fixed names used in JSON, and reuses those same
 * tables for the text functions, so messages and JSON cannot drift apart.
 */
#include "records/kinds.h"

#include <array>

namespace velmora {

namespace {
// Adding a row without raising the 2 does not compile.
constexpr std::array<json::EnumName<ProviderKind>, 2> kProviderKinds{{
    {ProviderKind::Cloud, "cloud"},
    {ProviderKind::DataCenter, "data_center"},
}};
constexpr std::array<json::EnumName<ContentKind>, 2> kContentKinds{{
    {ContentKind::Page, "page"},
    {ContentKind::BlogPost, "blog_post"},
}};
}  // namespace

std::span<const json::EnumName<ProviderKind>> json_enum(const ProviderKind*) { return kProviderKinds; }
std::string_view provider_kind_text(ProviderKind kind) { return json::wire_name(kind); }

std::span<const json::EnumName<ContentKind>> json_enum(const ContentKind*) { return kContentKinds; }
std::string_view content_kind_text(ContentKind kind) { return json::wire_name(kind); }

}  // namespace velmora
