// A large body rendered piece by piece. CommonMark's tree and the HTML its
// renderer builds take several times the text they come from, all at once
// beside the body; cut where every piece reads as it does inside the whole,
// a body of megabytes needs the working memory of one piece instead. The
// pieces' HTML joined is the whole's, byte for byte.
#include "markdown/dialect.h"
#include "markdown/push/internal.h"
#include "markdown/push/to_storage.h"
#include "markdown/push/wide.h"
#include "markdown/text_util.h"
#include "records/utf8.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velmora::push {
namespace {

std::atomic<std::size_t> piece_bytes{kPushPieceBytes};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `line` closes a fenced code block opened at the margin by a run of
// `length` `marker`s, as CommonMark reads it: at most three spaces, a run at
// least as long, then nothing but white space.
bool closes_fence(std::string_view line, char marker, std::size_t length) {
  const std::size_t indent = dialect::leading_run(line, ' ');
  if (indent > 3) return false;
  const std::size_t run = dialect::leading_run(line.substr(indent), marker);
  if (run < length) return false;
  for (std::size_t i = indent + run; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

// Where `line`'s own text starts past indentation and the marks of the
// containers it may stand in (block quotes, list items): anything past
// them that could open a fence or an HTML block is then seen, wherever it
// stands. Generous on purpose: a digit or a dash of text is skipped too.
std::size_t past_container_marks(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t' || c == '>' || c == '-' || c == '*' || c == '+' || c == '.' || c == ')' ||
        (c >= '0' && c <= '9')) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

#if defined(__x86_64__)
// The first block from `p` on, before `end`, that holds a byte the scan
// stops at (see stop_lanes), with a bit for each such byte; the first block
// past `end` when none does.
__attribute__((target("avx2"))) std::size_t next_stops_wide(const char* data, std::size_t p, std::size_t end,
                                                            std::uint32_t& bits) {
  const __m256i tick = _mm256_set1_epi8('`'), tilde = _mm256_set1_epi8('~'), less = _mm256_set1_epi8('<'),
                cr = _mm256_set1_epi8('\r'), close = _mm256_set1_epi8(']'), colon = _mm256_set1_epi8(':'),
                open = _mm256_set1_epi8('['), caret = _mm256_set1_epi8('^');
  for (; p < end; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
    const __m256i marks =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, tick), _mm256_cmpeq_epi8(v, tilde)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, less), _mm256_cmpeq_epi8(v, cr)));
    const __m256i definitions =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, close), _mm256_cmpeq_epi8(next, colon)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, open), _mm256_cmpeq_epi8(next, caret)));
    // A byte past ASCII has its top bit set already.
    const auto found = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(marks, definitions), v)));
    if (found != 0) {
      bits = found;
      return p;
    }
  }
  return p;
}
#endif

// The cuts of `text`, found by the lines that can bear on them alone. A
// line without a backtick, a tilde or "<" opens no fence or HTML block and
// closes no fence: all it does is end the run of empty lines after a
// comment. So the scan goes 32 bytes at a time to the next such byte
// (checking on the way the UTF-8 of whatever is past ASCII, and that the
// text can be cut at all), and looks for a cut only from a piece past the
// last one, at a letter after an empty line.
class CutScan {
 public:
  CutScan(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}

  std::vector<std::size_t> run() {
    candidate_ = next_candidate(piece_);
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t p = 0;
    // Each block is read with the byte after it.
    for (; p + kBlock < size; p += kBlock) {
      std::uint32_t bits;
#if defined(__x86_64__)
      if (wide_blocks_) {
        p = next_stops_wide(data, p, size - kBlock, bits);
        if (p + kBlock >= size) break;
      } else
#endif
      {
        Lanes stops;
        stop_lanes(data + p, stops);
        bits = any(stops) ? top_bits(stops) : 0;
      }
      if (bits != 0 && !stop_at(p, bits)) return {};
    }
    if (p < size) {
      // The last bytes from a copy that ends in NULs, where the scan stops
      // at nothing.
      char tail[2 * kBlock] = {};
      std::memcpy(tail, data + p, size - p);
      Lanes stops;
      stop_lanes(tail, stops);
      if (any(stops) && !stop_at(p, top_bits(stops))) return {};
    }
    take_candidates_before(size + 1);
    return std::move(cuts_);
  }

 private:
  using Lanes = unsigned char __attribute__((vector_size(32)));
  static constexpr std::size_t kBlock = sizeof(Lanes);

  // Vectors go by reference: a build for wider vectors would pass them in
  // registers of its own.
  static bool any(const Lanes& v) {
    std::uint64_t words[4];
    std::memcpy(words, &v, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
  }

  // A bit for each lane of `v` whose top bit is set.
  static std::uint32_t top_bits(const Lanes& v) {
#if defined(__SSE2__)
    __m128i half[2];
    std::memcpy(half, &v, sizeof half);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(half[0])) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(half[1])) << 16;
#else
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < kBlock; ++k) bits |= static_cast<std::uint32_t>(v[k] >> 7) << k;
    return bits;
#endif
  }

  // The top bit set in each lane of the block at `p` the scan stops at: a
  // backtick, a tilde or a "<"; a byte past ASCII; and what makes the text
  // one piece: a carriage return, which ends a line the scan does not see
  // end, and the "]:" and "[^" of link reference and footnote definitions,
  // which the whole document reads.
  static void stop_lanes(const char* p, Lanes& stops) {
    Lanes v, next;
    std::memcpy(&v, p, kBlock);
    std::memcpy(&next, p + 1, kBlock);
    const Lanes lanes = Lanes{} + 1;  // each byte times one
    const auto marks = (v == '`' * lanes) | (v == '~' * lanes) | (v == '<' * lanes) | (v == '\r' * lanes) |
                       ((v == ']' * lanes) & (next == ':' * lanes)) | ((v == '[' * lanes) & (next == '^' * lanes));
    stops = reinterpret_cast<Lanes>(marks) | (v & 0x80 * lanes);
  }

  // False where the text cannot be cut.
  bool stop_at(std::size_t block, std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(bits));
      const char c = text_[at];
      if (static_cast<unsigned char>(c) >= 0x80) {
        // CommonMark's scanners match a line's text only where it is valid
        // UTF-8 (a fence's info, a comment's end).
        if (at < valid_until_) continue;
        const std::size_t length = utf8_sequence_length(text_, at);
        if (length == 0) return false;
        valid_until_ = at + length;
      } else if (c == '`' || c == '~' || c == '<') {
        if (at >= next_line_ && !read_line(at)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads the line that holds `at`, after the cuts before it.
  bool read_line(std::size_t at) {
    std::size_t begin = at;
    if (at > next_line_ && text_[at - 1] != '\n') {
      const void* above = ::memrchr(text_.data() + next_line_, '\n', at - next_line_);
      begin = above == nullptr ? next_line_ : static_cast<std::size_t>(static_cast<const char*>(above) - text_.data()) + 1;
    }
    const std::size_t end = std::min(text_.find('\n', at), text_.size());
    take_candidates_before(begin + 1);
    next_line_ = end + 1;
    const std::string_view line = text_.substr(begin, end - begin);
    if (fence_ != 0) {
      if (closes_fence(line, fence_, fence_length_)) fence_ = 0;
      return true;
    }
    const std::size_t own = past_container_marks(line);
    const std::string_view rest = line.substr(own);
    if (rest.starts_with("```") || rest.starts_with("~~~")) {
      // Only a fence at the margin stands at the top for sure; one in a
      // container or indented is not followed.
      if (own != 0) return false;
      // Backticks in a backtick fence's info make the line text.
      const std::size_t run = dialect::leading_run(rest, rest.front());
      if (rest.front() == '`' && rest.find('`', run) != std::string_view::npos) return false;
      fence_ = rest.front();
      fence_length_ = run;
    } else if (rest.starts_with('<')) {
      // An HTML block may run over blank lines and hold fences; only a
      // comment that ends on its own line at the margin is known to end.
      if (own != 0 || !rest.starts_with("<!--")) return false;
      if (!(rest.size() >= 7 && rest.ends_with("-->")) && rest.find("-->", 4) == std::string_view::npos) return false;
      comment_end_ = end;
    }
    return true;
  }

  // A line at the margin that starts with a letter, after an empty line:
  // the blank line ended any paragraph, and a line neither indented nor
  // marked continues no list item or block quote, so every block before
  // it is closed and it opens a paragraph (or a table) at the top. A
  // comment line right above may be a marker for it: they stay together.
  void take_candidates_before(std::size_t limit) {
    while (candidate_ < limit) {
      if (fence_ == 0 && !after_comment(candidate_) && candidate_ - last_ >= piece_) {
        cuts_.push_back(candidate_);
        last_ = candidate_;
      }
      candidate_ = next_candidate(std::max(candidate_ + 1, last_ + piece_));
    }
  }
  // The first line from `from` on that starts with a letter after an empty line.
  std::size_t next_candidate(std::size_t from) const {
    for (std::size_t at = std::max<std::size_t>(from, 2) - 2;; ++at) {
      at = text::find_bytes(text_, "\n\n", at);
      if (at == std::string_view::npos) return std::string_view::npos;
      if (at + 2 < text_.size() && is_ascii_letter(text_[at + 2])) return at + 2;
    }
  }
  // Whether the last line with text above `line` is a comment on its own.
  bool after_comment(std::size_t line) const {
    std::size_t end = line - 1;
    while (end > 0 && text_[end - 1] == '\n') --end;
    return end == comment_end_;
  }

  std::string_view text_;
  std::size_t piece_;
  std::vector<std::size_t> cuts_;
  std::size_t last_ = 0;
  std::size_t candidate_ = std::string_view::npos;
  std::size_t next_line_ = 0;  // the first line not read yet
  std::size_t valid_until_ = 0;  // the end of the last UTF-8 sequence checked
  char fence_ = 0;  // the marker of the code block open at the margin
  std::size_t fence_length_ = 0;
  std::size_t comment_end_ = std::string_view::npos;  // where the last comment line on its own ends
  // The scan 32 bytes to an instruction, where the processor can: it is
  // most of the cost of cutting a large body.
  bool wide_blocks_ = wide::available();
};

}  // namespace

std::vector<std::size_t> commonmark_cuts(std::string_view text, std::size_t piece) {
  // A metadata block is only taken off the document's start.
  if (text.starts_with("---") || text.starts_with("+++")) return {};
  return CutScan(text, piece).run();
}

std::string render_commonmark_in_pieces(std::string_view markdown, std::vector<std::string>& problems,
                                        std::optional<std::size_t>* problem_line,
                                        std::optional<DialectFault>& fault) {
  const std::size_t piece = piece_bytes.load(std::memory_order_relaxed);
  const std::vector<std::size_t> cuts =
      piece == 0 || markdown.size() / 4 < piece ? std::vector<std::size_t>() : commonmark_cuts(markdown, piece);
  if (cuts.empty()) return render_commonmark(markdown, problems, problem_line, fault);
  std::string out;
  // Room that is never written costs no memory; growing would copy.
  out.reserve(markdown.size() * 2);
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t begin = k == 0 ? 0 : cuts[k - 1], end = k == cuts.size() ? markdown.size() : cuts[k];
    std::vector<std::string> piece_problems;
    std::optional<std::size_t> piece_line;
    std::optional<DialectFault> piece_fault;
    const std::string html = render_commonmark(markdown.substr(begin, end - begin), piece_problems,
                                               problem_line != nullptr ? &piece_line : nullptr, piece_fault);
    // A problem is told in the whole's words and lines; and where the HTML
    // before ends inside a line, the whole's next block would have begun a
    // line of its own.
    if (!piece_problems.empty() || piece_fault || (!out.empty() && out.back() != '\n')) {
      out = std::string();
      return render_commonmark(markdown, problems, problem_line, fault);
    }
    out += html;
  }
  return out;
}

}  // namespace velmora::push

namespace velmora {

void set_push_piece_bytes(std::size_t bytes) { push::piece_bytes.store(bytes, std::memory_order_relaxed); }

}  // namespace velmora
