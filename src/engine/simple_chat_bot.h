// SimpleChatBot: the engine object. Holds the knowledge read from one folder
// and answers queries by a fixed cascade of stages per segment.
//
// In: a folder (read once, by the constructor) and query texts. Out: one
// reply per segment. The stages live in engine/arithmetic/ (expressions,
// tried first), engine/containment/ (the question- and answer-containment
// stages) and engine/similarity/ (the similarity stage); the English-word,
// exact and reverse lookups are single map lookups in the knowledge base.
//
// Answering is split in two: `resolve` turns each segment into a plain
// result (which stage answered, its candidate list, the matched key, the
// similarity score); only then is one candidate drawn for the reply text.
// Read-only after construction; `respond_to` may be called from any number of
// threads at once (the only shared mutable state is the random source).
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/containment/question_block_index.h"
#include "engine/similarity/similarity_search.h"
#include "knowledge/knowledge_base.h"
#include "knowledge/load_phases.h"

namespace tovix {

enum class Stage {
  kArithmetic,
  kEnglish,
  kExact,
  kReverse,
  kQuestionContainment,
  kAnswerContainment,
  kSimilarity,
  kFallback,
};

// The name the question tool prints for a stage.
std::string_view stage_name(Stage stage);

struct SegmentResult {
  std::string_view segment;
  Stage stage = Stage::kFallback;
  std::vector<std::string_view> candidates;  // empty for arithmetic and fallback
  std::string_view key;                      // containment stages: the entry that matched
  double score = 0.0;                        // similarity: the accepted score
  size_t pair = 0;                           // similarity: index in qa_pairs
  std::string arithmetic_reply;              // arithmetic: the whole reply
};

// How a reply is chosen from a candidate list.
enum class Draw {
  kRandom,  // uniformly from the process-wide random source
  kFirst,   // always the first candidate (and the first key for the fallback)
};

class SimpleChatBot {
 public:
  // Loads `folder` (timings into `phases`, if given), then starts preparing
  // the similarity search on a background thread; a segment that needs it
  // before it is ready waits.
  explicit SimpleChatBot(const std::filesystem::path& folder, LoadPhases* phases = nullptr);
  // The same for the knowledge files of a folder listed already, read in
  // the order given.
  explicit SimpleChatBot(const std::vector<std::filesystem::path>& files,
                         LoadPhases* phases = nullptr);
  // The same for knowledge files made in memory (a package's).
  explicit SimpleChatBot(MadeFiles& made, LoadPhases* phases = nullptr);
  SimpleChatBot(const SimpleChatBot&) = delete;
  SimpleChatBot& operator=(const SimpleChatBot&) = delete;
  ~SimpleChatBot();

 private:
  const KnowledgeBase kb_;  // first: the fields below refer into it

 public:
  // The six knowledge fields, read-only.
  const KnowledgeBase::Responses& responses = kb_.responses;
  const KnowledgeBase::WordIndex& english_index = kb_.english_index;
  const KnowledgeBase::WordIndex& reverse_index = kb_.reverse_index;
  const KnowledgeBase::PairList& qa_pairs = kb_.qa_pairs;
  const KnowledgeBase::QuestionsList& questions_list = kb_.questions_list;
  const KnowledgeBase::AnswersList& answers_list = kb_.answers_list;
  // The whole knowledge base, for the search stages and their tests.
  const KnowledgeBase& knowledge() const { return kb_; }

  // One reply per segment of `questions` (already stripped), in segment order.
  std::vector<std::string> respond_to(std::string_view questions) const;

  // The results of the segments of `questions`; views point into `questions`
  // and into the knowledge base.
  std::vector<SegmentResult> resolve(std::string_view questions) const;
  SegmentResult resolve_segment(std::string_view segment) const;

  // The reply text for one resolved segment.
  std::string reply_for(const SegmentResult& result, Draw draw) const;

  // The most similar pair's answer, when its score reaches `threshold`, and
  // the best score.
  struct BestAnswer {
    std::optional<std::vector<std::string_view>> answers;
    double score = 0.0;
    size_t pair = 0;  // valid when `answers` is set
  };
  BestAnswer find_best_answer(std::string_view user_text, double threshold = 0.55) const;
  static std::string normalize(std::string_view text);
  static double similarity(std::string_view a, std::string_view b);

  // Blocks until the similarity search is prepared.
  const SimilaritySearch& similarity_search() const;
  // Blocks until the question block index is built.
  const QuestionBlockIndex& question_block_index() const { return *block_index_.get(); }
  // Blocks until all the background preparation has ended.
  void wait_until_prepared() const;

  static constexpr std::string_view kFallbackPrefix = "对不起，我不明白你的问题。也许你可以问：";
  static constexpr std::string_view kPlainApology = "对不起，我不明白你的问题。";

 private:
  // Starts preparing the searches, once the knowledge is loaded.
  void prepare();
  // Set by the destructor: the prepared arrays are not moved onto huge pages.
  std::atomic<bool> stopping_{false};
  std::shared_future<std::shared_ptr<const SimilaritySearch>> similarity_;
  std::shared_future<std::shared_ptr<const QuestionBlockIndex>> block_index_;
  // Last of the preparation: the arrays every segment reads onto huge pages.
  std::future<void> settled_;
  // The block index once it is built, else nullptr.
  const QuestionBlockIndex* block_index_if_ready() const;
};

}  // namespace tovix
