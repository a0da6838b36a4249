// The reply cascade of SimpleChatBot (see simple_chat_bot.h).
#include "engine/simple_chat_bot.h"

#include <cstdio>
#include <exception>

#include "engine/arithmetic/arithmetic.h"
#include "engine/containment/containment_search.h"
#include "engine/random_source.h"
#include "engine/segments.h"
#include "engine/similarity/normalize.h"
#include "engine/similarity/similarity.h"
#include "text/whitespace.h"

namespace tovix {

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::kArithmetic:
      return "arithmetic";
    case Stage::kEnglish:
      return "english";
    case Stage::kExact:
      return "exact";
    case Stage::kReverse:
      return "reverse";
    case Stage::kQuestionContainment:
      return "question_containment";
    case Stage::kAnswerContainment:
      return "answer_containment";
    case Stage::kSimilarity:
      return "similarity";
    case Stage::kFallback:
      return "fallback";
  }
  return "fallback";
}

SimpleChatBot::SimpleChatBot(const std::filesystem::path& folder, LoadPhases* phases)
    : kb_(folder, phases) {
  prepare();
}

SimpleChatBot::SimpleChatBot(const std::vector<std::filesystem::path>& files, LoadPhases* phases)
    : kb_(files, phases) {
  prepare();
}

SimpleChatBot::SimpleChatBot(MadeFiles& made, LoadPhases* phases) : kb_(made, phases) { prepare(); }

void SimpleChatBot::prepare() {
  // The question block index's blocks and keys are built in the first of
  // the similarity search's two passes over the questions, on both cores, so
  // that they are ready when the search is: the search is what a
  // similarity-stage segment waits for, and without the blocks the
  // question-containment stage scans every question for each Chinese
  // segment, tens of milliseconds on a folder of a gigabyte. The index's
  // filter of the questions' pairs and triples of characters spares most of
  // those scans and some of the search's work, but takes the two cores over
  // a second to build: it follows once the search is ready, on one thread at
  // a low priority, so that it does not delay the first similarity-stage
  // reply and questions asked meanwhile take the cores.
  std::promise<std::shared_ptr<const QuestionBlockIndex>> index_promise;
  block_index_ = index_promise.get_future().share();
  similarity_ =
      std::async(std::launch::async, [this, promise = std::move(index_promise)]() mutable {
        bool index_given = false;
        // Publishes the block index, or why it could not be built: only
        // the stages that need it learn of a failure, and a search built
        // without the index still serves.
        auto give_index = [&](auto&& make) {
          if (index_given) return;
          index_given = true;
          try {
            promise.set_value(make());
          } catch (...) {
            promise.set_exception(std::current_exception());
          }
        };
        std::optional<QuestionBlockIndex::Builder> index;
        try {
          index.emplace(kb_);
          SimilaritySearch::BuildHooks hooks;
          hooks.each_question = [&](int thread, size_t pair, std::string_view q) {
            index->add_question(thread, pair, q);
          };
          hooks.end_of_pass = [&](int thread) { index->end_thread(thread); };
          // The index is complete after the first pass: it is ready, and
          // its builders' memory free, before the search fills its arrays.
          hooks.after_first_pass = [&] {
            give_index([&] { return std::shared_ptr<const QuestionBlockIndex>(index->finish()); });
            index.reset();
          };
          auto search = std::make_shared<const SimilaritySearch>(
              qa_pairs.size(), [this](size_t i) { return kb_.question_text(i); },
              [this](size_t i) { return kb_.question_repeats_earlier(i); }, &hooks);
          return std::shared_ptr<const SimilaritySearch>(std::move(search));
        } catch (...) {
          give_index([]() -> std::shared_ptr<const QuestionBlockIndex> { throw; });
          throw;
        }
      }).share();
  // The large arrays were filled on small pages, which cost far less to
  // fault in here than huge ones (see mapped_array.h); once the search is
  // ready, those that every segment reads are moved onto huge pages, which
  // the stages then read faster (fewer TLB misses): the similarity search's
  // first, then (after the filter) the knowledge base's and the index's.
  settled_ = std::async(std::launch::async, [this] {
    similarity_.wait();
    if (stopping_.load(std::memory_order_relaxed)) return;
    try {
      similarity_.get()->collapse_to_huge_pages();
    } catch (...) {
      // No search was prepared: nothing to move there.
    }
    try {
      // Below the threads that answer, which take the cores when a question
      // comes.
      block_index_.get()->give_ngrams(build_question_ngrams(kb_, &stopping_, true));
    } catch (...) {
      // No block index, or no memory for its filter: the stages do without.
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    kb_.collapse_to_huge_pages();
    try {
      block_index_.get()->collapse_to_huge_pages();
    } catch (...) {
      // No block index was built.
    }
  });
}

SimpleChatBot::~SimpleChatBot() {
  // The preparation reads the knowledge base: let it finish first. Nothing
  // can ask for the prepared arrays any more, so they are not moved.
  stopping_.store(true, std::memory_order_relaxed);
  if (similarity_.valid()) similarity_.wait();
  if (block_index_.valid()) block_index_.wait();
  if (settled_.valid()) settled_.wait();
}

const QuestionBlockIndex* SimpleChatBot::block_index_if_ready() const {
  if (block_index_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  try {
    return block_index_.get().get();
  } catch (...) {
    return nullptr;  // not built: the stages do without it
  }
}

const SimilaritySearch& SimpleChatBot::similarity_search() const { return *similarity_.get(); }

void SimpleChatBot::wait_until_prepared() const { settled_.wait(); }

SimpleChatBot::BestAnswer SimpleChatBot::find_best_answer(std::string_view user_text,
                                                          double threshold) const {
  // The block index's filter spares the search work.
  const QuestionBlockIndex* index = block_index_if_ready();
  SimilaritySearch::Best best = similarity_search().find_best(
      user_text, threshold, index != nullptr ? index->ngrams() : nullptr);
  BestAnswer out;
  out.score = best.score;
  if (best.pair) {
    out.pair = *best.pair;
    out.answers = std::vector<std::string_view>{qa_pairs[*best.pair].answer};
  }
  return out;
}

std::string SimpleChatBot::normalize(std::string_view text) { return tovix::normalize(text); }

double SimpleChatBot::similarity(std::string_view a, std::string_view b) {
  return tovix::similarity(a, b);
}

SegmentResult SimpleChatBot::resolve_segment(std::string_view segment) const {
  SegmentResult r;
  r.segment = segment;
  auto found = [&](Stage stage, const TextList& list) {
    r.stage = stage;
    r.candidates = list.to_vector();
    return r;
  };
  // Arithmetic takes its segments before any lookup, even one the knowledge
  // base holds as a question.
  if (is_arithmetic(segment)) {
    r.stage = Stage::kArithmetic;
    r.arithmetic_reply = arithmetic_reply(segment);
    return r;
  }
  if (is_letters_only(segment)) {
    if (auto list = english_index.find(ascii_lower(segment))) return found(Stage::kEnglish, *list);
  }
  if (auto list = responses.find(segment)) return found(Stage::kExact, *list);
  if (auto list = reverse_index.find(segment)) return found(Stage::kReverse, *list);
  if (!has_ascii_letter(segment)) {
    if (auto key = find_question_containment(kb_, segment, block_index_if_ready())) {
      r.key = kb_.key_text(*key);
      return found(Stage::kQuestionContainment, kb_.answers_of(*key));
    }
  }
  if (auto pos = find_answer_containment(kb_, segment)) {
    r.key = answers_list[*pos];
    return found(Stage::kAnswerContainment, *reverse_index.find(r.key));
  }
  BestAnswer best = find_best_answer(segment);
  if (best.answers) {
    r.stage = Stage::kSimilarity;
    r.candidates = std::move(*best.answers);
    r.score = best.score;
    r.pair = best.pair;
    return r;
  }
  r.stage = Stage::kFallback;
  return r;
}

std::vector<SegmentResult> SimpleChatBot::resolve(std::string_view questions) const {
  std::vector<SegmentResult> results;
  for (std::string_view segment : split_segments(questions))
    results.push_back(resolve_segment(segment));
  return results;
}

std::string SimpleChatBot::reply_for(const SegmentResult& r, Draw draw) const {
  auto pick = [&](size_t n) { return draw == Draw::kFirst ? size_t{0} : random_index(n); };
  switch (r.stage) {
    case Stage::kArithmetic:
      return r.arithmetic_reply;
    case Stage::kFallback: {
      if (questions_list.empty()) return std::string(kPlainApology);
      std::string reply(kFallbackPrefix);
      reply += questions_list[pick(questions_list.size())];
      reply += "？";
      return reply;
    }
    case Stage::kSimilarity: {
      char score[32];
      std::snprintf(score, sizeof score, "%.2f", r.score);
      std::string reply = "（相似度 ";
      reply += score;
      reply += "）";
      reply += r.candidates.front();
      return reply;
    }
    default:
      return std::string(r.candidates[pick(r.candidates.size())]);
  }
}

std::vector<std::string> SimpleChatBot::respond_to(std::string_view questions) const {
  std::vector<std::string> replies;
  for (const SegmentResult& r : resolve(questions)) replies.push_back(reply_for(r, Draw::kRandom));
  return replies;
}

}  // namespace tovix
