// The transcript's appending: each entry split into pieces of one step's
// size, inserted a step per idle turn of the event loop, long lines elided
// behind a link, and the scroll to the end done once per burst.
#include <tk.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/window_paths.h"
#include "text/utf8.h"

namespace tovix {
namespace {

constexpr std::string_view kLinkColor = "#1a56db";

// Byte length of the first `count` code points of valid UTF-8 `text` (all of
// it when it has fewer).
size_t prefix_bytes(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t k = 0; k < count && pos < text.size(); ++k) next_code_point(text, pos);
  return pos;
}

// "……（还有 N 个字，点击显示全部）"
std::string link_text(size_t hidden_chars) {
  return "……（还有 " + std::to_string(hidden_chars) + " 个字，点击显示全部）";
}

}  // namespace

void ChatWindow::append_message(std::string_view prefix, std::string_view text) {
  const bool idle = pending_.empty();
  queue_entry(prefix, text);
  if (idle) insert_step();  // otherwise a step is already scheduled
}

void ChatWindow::queue_entry(std::string_view prefix, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  Piece run;  // short lines gathered for one insertion
  auto add_line = [&](std::string_view line) {
    if (run.lines + 1 > kInsertStepLines || run.bytes() + line.size() + 1 > kInsertStepBytes) {
      pending_.push_back(std::exchange(run, Piece()));
    }
    run.text.append(line).push_back('\n');
    ++run.lines;
  };
  const size_t prefix_chars = count_code_points(prefix);
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view content = text.substr(start, end - start);
    const std::string_view line_prefix = first ? prefix : std::string_view();
    const size_t chars = (first ? prefix_chars : 0) + count_code_points(content);
    if (chars <= kShownLineChars) {
      std::string line(line_prefix);
      add_line(line.append(content));
    } else {
      if (run.lines > 0) pending_.push_back(std::exchange(run, Piece()));
      queue_long_line(line_prefix, content, chars);
      add_line("");  // the long line's own break
    }
    if (last) break;
    start = end + 1;
  }
  add_line("");  // the blank line that ends every entry
  pending_.push_back(std::move(run));
}

void ChatWindow::queue_long_line(std::string_view prefix, std::string_view content, size_t chars) {
  Piece start;
  start.kind = Piece::Kind::kLineStart;
  start.prefix = prefix;
  const size_t shown = kShownLineChars - std::min(kShownLineChars, count_code_points(prefix));
  size_t cut = prefix_bytes(content, shown);
  start.text = content.substr(0, cut);
  start.lines = 1;
  pending_.push_back(std::move(start));
  // The tail in parts of at most kInsertStepBytes, cut between characters.
  while (cut < content.size()) {
    size_t end = std::min(content.size(), cut + kInsertStepBytes);
    while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
    Piece hidden;
    hidden.kind = Piece::Kind::kHidden;
    hidden.text = content.substr(cut, end - cut);
    pending_.push_back(std::move(hidden));
    cut = end;
  }
  Piece link;
  link.kind = Piece::Kind::kLink;
  link.hidden_chars = chars - kShownLineChars;
  link.lines = kLinkStepLines;
  pending_.push_back(std::move(link));
}

void ChatWindow::insert_step() {
  // Scrolling lays out the lines at the end, which costs more than the
  // insertion itself (a few milliseconds under Windows' GDI): it is done once
  // the loop is idle, for however many entries came meanwhile. Asked for
  // before the text goes in, it comes before the transcript's redrawing,
  // which the insertion asks for, so that the transcript is drawn once.
  if (!scroll_scheduled_) {
    Tcl_DoWhenIdle(scroll_to_end_when_idle, this);
    scroll_scheduled_ = true;
  }
  eval_texts(interp_, {kChatArea, "configure", "-state", "normal"});
  try {
    size_t lines = 0;
    size_t bytes = 0;
    do {
      // Taken off the queue first, so that a piece Tk refuses is not retried.
      const Piece piece = std::move(pending_.front());
      pending_.pop_front();
      lines += piece.lines;
      bytes += piece.bytes();
      insert_piece(piece);
    } while (!pending_.empty() && lines + pending_.front().lines <= kInsertStepLines &&
             bytes + pending_.front().bytes() <= kInsertStepBytes);
  } catch (...) {
    eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
    if (!pending_.empty() && !step_scheduled_) {
      Tcl_DoWhenIdle(insert_step_when_idle, this);
      step_scheduled_ = true;
    }
    throw;
  }
  eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
  if (!pending_.empty() && !step_scheduled_) {
    Tcl_DoWhenIdle(insert_step_when_idle, this);
    step_scheduled_ = true;
  }
}

void ChatWindow::scroll_to_end_when_idle(ClientData data) {
  auto* window = static_cast<ChatWindow*>(data);
  window->scroll_scheduled_ = false;
  if (window->closed_) return;
  try {
    eval_texts(window->interp_, {kChatArea, "see", "end"});
  } catch (const std::exception& e) {
    report_background_error(window->interp_, e.what());
  }
}

void ChatWindow::insert_step_when_idle(ClientData data) {
  auto* window = static_cast<ChatWindow*>(data);
  window->step_scheduled_ = false;
  if (window->closed_ || window->pending_.empty()) return;
  try {
    window->insert_step();
  } catch (const std::exception& e) {
    report_background_error(window->interp_, e.what());
  }
}

void ChatWindow::insert_piece(const Piece& piece) {
  // Insertions go to "end-1c", before the transcript's final line break, and
  // not to "end": Tk turns "end" into byte 1,000,000 of the last line, which
  // is not its end once the line is longer. And every insertion names its
  // tags (none, mostly): text inserted without a tag list would take the
  // hidden tail's tag from its neighbours.
  switch (piece.kind) {
    case Piece::Kind::kText:
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, ""});
      break;
    case Piece::Kind::kLineStart:
      if (!piece.prefix.empty()) {
        eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.prefix, ""});
      }
      open_line_.from = eval_texts(interp_, {kChatArea, "index", "end-1c"});
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, ""});
      break;
    case Piece::Kind::kHidden:
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, kHiddenTailTag});
      break;
    case Piece::Kind::kLink: {
      open_line_.to = eval_texts(interp_, {kChatArea, "index", "end-1c"});
      // The link is a label embedded as a window: it is no character of the
      // transcript, so neither `get` nor the selection ever holds its text.
      const size_t number = long_lines_.size();
      const std::string label = link_label_path(number);
      eval_texts(interp_, {"label", label, "-text", link_text(piece.hidden_chars), "-font",
                           "link_font", "-foreground", kLinkColor, "-background", text_background_,
                           "-cursor", "hand2", "-borderwidth", "0", "-padx", "0", "-pady", "0"});
      eval_texts(interp_, {"bind", label, "<Button-1>",
                           std::string(kShowFullTextCommand) + " " + std::to_string(number)});
      eval_texts(interp_,
                 {kChatArea, "window", "create", "end-1c", "-window", label, "-align", "baseline"});
      long_lines_.push_back(std::exchange(open_line_, LongLine()));
      break;
    }
  }
}

}  // namespace tovix
