// SimpleChatBot: the engine object. Holds the knowledge read from one folder
// and answers queries by a fixed cascade of stages per segment.
//
// Answering is split in two: `resolve` turns each segment into a plain
// result (which stage answered, its candidate list, the matched key, the
// similarity score); only then is one candidate drawn for the reply text.
// Read-only after construction; `respond_to` may be called from any number of
// threads at once (the only shared mutable state is the random source).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/knowledge_base.h"

namespace tovix {

enum class Stage {
  arithmetic,
  english,
  exact,
  reverse,
  question_containment,
  answer_containment,
  similarity,
  fallback,
};

// The name the question tool prints for a stage.
std::string_view stage_name(Stage stage);

struct SegmentResult {
  std::string_view segment;
  Stage stage = Stage::fallback;
  std::vector<std::string_view> candidates;  // empty for arithmetic and fallback
  std::string_view key;                      // containment stages: the entry that matched
  double score = 0.0;                        // similarity: the accepted score
  size_t pair = 0;                           // similarity: index in qa_pairs
  std::string arithmetic_reply;              // arithmetic: the whole reply
};

// How a reply is chosen from a candidate list.
enum class Draw {
  random,  // uniformly from the process-wide random source
  first,   // always the first candidate (and the first key for the fallback)
};

class SimpleChatBot : public KnowledgeBase {
 public:
  explicit SimpleChatBot(const std::filesystem::path& folder);

  // One reply per segment of `questions` (already stripped), in segment order.
  std::vector<std::string> respond_to(std::string_view questions) const;

  // The results of the segments of `questions`; views point into `questions`
  // and into the knowledge base.
  std::vector<SegmentResult> resolve(std::string_view questions) const;
  SegmentResult resolve_segment(std::string_view segment) const;

  // The reply text for one resolved segment.
  std::string reply_for(const SegmentResult& result, Draw draw) const;

  static constexpr std::string_view kFallbackPrefix = "对不起，我不明白你的问题。也许你可以问：";
  static constexpr std::string_view kPlainApology = "对不起，我不明白你的问题。";
};

}  // namespace tovix
