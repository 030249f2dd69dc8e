#include "doc_blocks.h"

#include "run_binary.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace velmora::testing {

namespace {

struct Fence {
  char marker;
  std::size_t length;
  std::string_view rest;
};

std::optional<Fence> fence_line(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
  if (indent > 3 || indent >= line.size() || (line[indent] != '`' && line[indent] != '~')) return std::nullopt;
  const char marker = line[indent];
  std::size_t end = indent;
  while (end < line.size() && line[end] == marker) ++end;
  if (end - indent < 3) return std::nullopt;
  return Fence{marker, end - indent, line.substr(end)};
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<DocBlock> fenced_blocks(std::string_view markdown) {
  std::vector<DocBlock> blocks;
  std::optional<Fence> open;
  bool only_blank_since_block = false;
  std::size_t number = 0;
  for (std::size_t at = 0; at < markdown.size();) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(at, end - at);
    at = std::min(end + 1, markdown.size());
    ++number;
    const auto fence = fence_line(line);
    if (open) {
      if (fence && fence->marker == open->marker && fence->length >= open->length && trimmed(fence->rest).empty()) {
        open.reset();
        only_blank_since_block = true;
      } else {
        blocks.back().text.append(line).push_back('\n');
        blocks.back().end = at;
      }
      continue;
    }
    if (fence && !(fence->marker == '`' && fence->rest.find('`') != std::string_view::npos)) {
      open = fence;
      DocBlock block;
      block.info = std::string(trimmed(fence->rest));
      block.line = number;
      block.follows_previous = only_blank_since_block;
      block.begin = block.end = at;
      blocks.push_back(std::move(block));
      continue;
    }
    if (!trimmed(line).empty()) only_blank_since_block = false;
  }
  return blocks;
}

std::string read_doc(const std::string& name) {
  return read_text(std::filesystem::path(VELMORA_SOURCE_DIR) / "docs" / name);
}

void rewrite_doc_blocks(const std::string& name, std::string doc,
                        const std::vector<std::pair<const DocBlock*, std::string>>& texts) {
  // From the last block back, so the offsets of the others still hold.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it)
    doc.replace(it->first->begin, it->first->end - it->first->begin, it->second + "\n");
  write_text(std::filesystem::path(VELMORA_SOURCE_DIR) / "docs" / name, doc);
}

}  // namespace velmora::testing
