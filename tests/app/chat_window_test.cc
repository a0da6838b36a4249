// The chat window driven as a user drives it: sending, the transcript, the
// worker threads, the error box and the context menu.
#include "app/chat_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/tcl_text.h"
#include "app/window_paths.h"
#include "native_dialogs.h"
#include "text/utf8.h"
#include "window_fixture.h"

namespace tovix {
namespace {

using ::testing::ElementsAre;

// Records every query and the thread it was answered on, and answers it with
// one reply per "？"-separated piece, the way the engine answers segments.
struct RecordingResponder {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> queries = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::thread::id>> threads =
      std::make_shared<std::vector<std::thread::id>>();

  Responder get() const {
    return [mutex = mutex, queries = queries, threads = threads](const std::string& query) {
      {
        std::lock_guard lock(*mutex);
        queries->push_back(query);
        threads->push_back(std::this_thread::get_id());
      }
      std::vector<std::string> replies;
      size_t start = 0;
      while (start <= query.size()) {
        size_t end = query.find("？", start);
        if (end == std::string::npos) end = query.size();
        if (end > start) replies.push_back("答" + query.substr(start, end - start));
        start = end + std::string_view("？").size();
      }
      return replies;
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(*mutex);
    return *queries;
  }
  std::vector<std::thread::id> answered_on() const {
    std::lock_guard lock(*mutex);
    return *threads;
  }
};

// The two ways of sending: the Send button and Return in the input line.
enum class Trigger { kButton, kReturn };

class SendTest : public WindowTest, public ::testing::WithParamInterface<Trigger> {
 protected:
  void send() {
    if (GetParam() == Trigger::kButton) {
      tcl(std::string(kSendButton) + " invoke");
    } else {
      tcl(std::string("focus -force ") + kInputEntry + "; update; event generate " + kInputEntry +
          " <Return>");
    }
  }
  RecordingResponder responder_;
};

TEST_P(SendTest, StripsAppendsClearsAndAnswersOnAWorker) {
  open_window(responder_.get());
  set_input("  你好  ");
  send();
  // The entry is appended and the field emptied at once, before any answer.
  EXPECT_EQ(transcript().substr(0, std::string("You: 你好\n\n").size()), "You: 你好\n\n");
  EXPECT_EQ(input(), "");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 答你好\n\n")) << transcript();
  EXPECT_EQ(transcript(), "You: 你好\n\nBot: 答你好\n\n");
  EXPECT_THAT(responder_.seen(), ElementsAre("你好"));
  // This thread runs the Tcl event loop: the interface thread.
  ASSERT_EQ(responder_.answered_on().size(), 1u);
  EXPECT_NE(responder_.answered_on()[0], std::this_thread::get_id())
      << "the question was answered on the interface thread";
}

TEST_P(SendTest, WhitespaceOnlyInputAppendsNothingAndStaysInTheField) {
  open_window(responder_.get());
  const std::string blank = " \t\u3000\u00a0 ";
  set_input(blank);
  send();
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(transcript(), "");
  EXPECT_EQ(input(), blank);
  EXPECT_TRUE(responder_.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(ButtonAndReturn, SendTest,
                         ::testing::Values(Trigger::kButton, Trigger::kReturn),
                         [](const auto& info) {
                           return info.param == Trigger::kButton ? "Button" : "Return";
                         });

class ChatWindowTest : public WindowTest {
 protected:
  void send(std::string_view text) {
    set_input(text);
    tcl(std::string(kSendButton) + " invoke");
  }
};

TEST_F(ChatWindowTest, EachReplyIsItsOwnEntry) {
  RecordingResponder responder;
  open_window(responder.get());
  send("苹果？1+1？天空");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 答天空\n\n")) << transcript();
  EXPECT_EQ(transcript(), "You: 苹果？1+1？天空\n\nBot: 答苹果\n\nBot: 答1+1\n\nBot: 答天空\n\n");
}

// However many entries come at once, the transcript ends up showing its end.
TEST_F(ChatWindowTest, TranscriptScrollsToItsEnd) {
  RecordingResponder responder;
  open_window(responder.get());
  constexpr int kQuestions = 40;  // more lines than the window shows
  for (int k = 0; k < kQuestions; ++k) send("问题" + std::to_string(k));
  ASSERT_TRUE(pump_until([&] {
    const std::string text = transcript();
    int replies = 0;
    for (size_t at = 0; (at = text.find("Bot: ", at)) != std::string::npos; ++at) ++replies;
    return replies == kQuestions;
  })) << transcript();
  tcl("update");
  const std::string area = kChatArea;
  EXPECT_EQ(tcl("lindex [" + area + " yview] 1"), "1.0");
  EXPECT_NE(tcl("lindex [" + area + " yview] 0"), "0.0");
  EXPECT_NE(tcl(area + " bbox end-1c"), "");
}

TEST_F(ChatWindowTest, EmptyReplyListAppendsNoBotEntry) {
  RecordingResponder responder;
  open_window(responder.get());
  send("？");
  ASSERT_TRUE(pump_until([&] { return responder.seen().size() == 1; }));
  pump_for(std::chrono::milliseconds(300));  // let the posted (empty) result arrive
  send("好");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 答好\n\n")) << transcript();
  EXPECT_EQ(transcript(), "You: ？\n\nYou: 好\n\nBot: 答好\n\n");
}

TEST_F(ChatWindowTest, QuestionsInFlightShowTheirEntriesFirstAndRepliesInFinishingOrder) {
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  // Open both gates whatever happens, so no worker outlives the test blocked.
  struct Opener {
    std::shared_ptr<Gate> a, b;
    ~Opener() {
      a->open();
      b->open();
    }
  } opener{first, second};
  open_window([first, second](const std::string& query) {
    (query == "甲" ? first : second)->wait();
    return std::vector<std::string>{query + "的回答"};
  });

  send("甲");
  send("乙");
  pump_for(std::chrono::milliseconds(100));  // the window keeps working meanwhile
  EXPECT_EQ(transcript(), "You: 甲\n\nYou: 乙\n\n");

  second->open();
  ASSERT_TRUE(wait_for_transcript_end("Bot: 乙的回答\n\n")) << transcript();
  first->open();
  ASSERT_TRUE(wait_for_transcript_end("Bot: 甲的回答\n\n")) << transcript();
  EXPECT_EQ(transcript(), "You: 甲\n\nYou: 乙\n\nBot: 乙的回答\n\nBot: 甲的回答\n\n");
}

// A responder that fails for "坏" with the given exception and answers
// everything else.
struct FailureCase {
  const char* name;
  std::function<void()> fail;
  std::string description;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class ErrorBoxTest : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ErrorBoxTest, FailureOpensTheErrorBoxAndTheWindowGoesOn) {
  const FailureCase& failure = GetParam();
  open_window([fail = failure.fail](const std::string& query) {
    if (query == "坏") fail();
    return std::vector<std::string>{"好的"};
  });
  // The real, modal tk_messageBox: a timer running inside its own event loop
  // records what the box shows and presses OK.
  const MessageBoxAnswerer boxes(interp_);
  set_input("坏");
  tcl(std::string(kSendButton) + " invoke");
  ASSERT_TRUE(pump_until([&] { return boxes.count() == 1; }));
  EXPECT_EQ(boxes.last().title, "错误");
  EXPECT_EQ(boxes.last().message, "处理问题时发生错误：\n" + failure.description);
  EXPECT_TRUE(boxes.last().error_icon);
  EXPECT_EQ(transcript(), "You: 坏\n\n");

  set_input("好");
  tcl(std::string(kSendButton) + " invoke");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 好的\n\n")) << transcript();
  EXPECT_EQ(transcript(), "You: 坏\n\nYou: 好\n\nBot: 好的\n\n");
  EXPECT_EQ(boxes.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorBoxTest,
    ::testing::Values(FailureCase{"RuntimeError", [] { throw std::runtime_error("知识库损坏"); },
                                  "知识库损坏"},
                      FailureCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
                      FailureCase{"NotAnException", [] { throw 42; }, "未知错误"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that Tcl would treat specially, or store differently, if it were
// pasted into a script or passed without conversion.
struct RoundTripCase {
  const char* name;
  std::string text;
};

// The text as a Tcl double-quoted literal made of escapes only, so that Tcl
// itself, not the code under test, builds the expected value. This Tcl build
// keeps a character beyond the BMP as a surrogate pair (its parser turns
// "\U" escapes above U+FFFF into U+FFFD), so those are written as pairs.
std::string tcl_escaped(std::string_view text) {
  std::string out = "\"";
  auto escape = [&out](unsigned unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
  };
  for (char32_t c : to_code_points(text)) {
    if (c > 0xFFFF) {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
  }
  return out + "\"";
}

void PrintTo(const RoundTripCase& text, std::ostream* out) { *out << text.name; }

class RoundTripTest : public WindowTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, TextReachesTheEngineAndTheTranscriptLiterally) {
  const std::string& text = GetParam().text;
  auto received = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  open_window([received, mutex](const std::string& query) {
    std::lock_guard lock(*mutex);
    received->push_back(query);
    return std::vector<std::string>{query};
  });
  // What the user typed, as Tcl holds it.
  tcl(std::string("set ") + kInputVar + " " + tcl_escaped(text));
  tcl(std::string(kSendButton) + " invoke");
  const std::string expected = "You: " + text + "\n\nBot: " + text + "\n\n";
  ASSERT_TRUE(wait_for_transcript_end("Bot: " + text + "\n\n")) << transcript();
  EXPECT_EQ(transcript(), expected);
  {
    std::lock_guard lock(*mutex);
    EXPECT_THAT(*received, ElementsAre(text));
  }
  // And the widget holds exactly those characters, as Tcl counts them.
  EXPECT_EQ(
      tcl(std::string("string equal [") + kChatArea + " get 1.0 end-1c] " + tcl_escaped(expected)),
      "1");
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Nul", std::string("前\0后", 7)},
                                           RoundTripCase{"Emoji", "笑😀 👍🏽 𠀀"},
                                           RoundTripCase{"CommandSubstitution", "[exit]"},
                                           RoundTripCase{"Variables", "$x ${y} $::argv"},
                                           RoundTripCase{"Braces", "{不成对 }} {"},
                                           RoundTripCase{"Backslashes", "C:\\路径\\n \\u0041 \\"},
                                           RoundTripCase{"QuotesAndSemicolons",
                                                         "\"引号\"; puts 你好; #注释"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatWindowTest, TranscriptIsReadOnly) {
  RecordingResponder responder;
  open_window(responder.get());
  send("你好");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 答你好\n\n"));
  EXPECT_EQ(tcl(std::string(kChatArea) + " cget -state"), "disabled");
  // Neither typing into it nor the widget's own editing commands change it.
  tcl(std::string("focus -force ") + kChatArea + "; update");
  tcl(std::string("event generate ") + kChatArea + " <KeyPress> -keysym x");
  tcl(std::string("event generate ") + kChatArea + " <KeyPress> -keysym BackSpace");
  tcl(std::string(kChatArea) + " insert end 额外");
  tcl(std::string(kChatArea) + " delete 1.0 end");
  tcl("update");
  EXPECT_EQ(transcript(), "You: 你好\n\nBot: 答你好\n\n");
}

TEST_F(ChatWindowTest, ContextMenuCutsCopiesAndPastesInTheInputLine) {
  open_window(RecordingResponder().get());
  const std::string menu = kContextMenu;
  const std::string entry = kInputEntry;
  set_input("复制粘贴");
  tcl(entry + " selection range 0 2");
  const PostedMenu posted = right_click_and_look(interp_, entry, menu, 300, 400);

  EXPECT_TRUE(posted.shown);
  EXPECT_EQ(std::to_string(posted.x) + "," + std::to_string(posted.y), "300,400");
  EXPECT_EQ(posted.entries, 3);
  ASSERT_EQ(tcl("winfo exists " + menu), "1");
  EXPECT_EQ(tcl(menu + " cget -tearoff"), "0");
  EXPECT_EQ(tcl("font actual [" + menu + " cget -font] -size"), "12");
  EXPECT_EQ(tcl("lindex [" + menu + " cget -font] 0"), "新宋体");
  EXPECT_EQ(tcl(menu + " index end"), "2");
  EXPECT_EQ(tcl(menu + " entrycget 0 -label"), "剪切");
  EXPECT_EQ(tcl(menu + " entrycget 1 -label"), "复制");
  EXPECT_EQ(tcl(menu + " entrycget 2 -label"), "粘贴");

  tcl(menu + " invoke 0");  // 剪切: the selection moves to the clipboard
  EXPECT_EQ(input(), "粘贴");
  EXPECT_EQ(tcl("clipboard get"), "复制");
  tcl(entry + " icursor end");
  tcl(menu + " invoke 2");  // 粘贴
  EXPECT_EQ(input(), "粘贴复制");
  tcl(entry + " selection range 0 2");
  tcl(menu + " invoke 1");  // 复制
  EXPECT_EQ(tcl("clipboard get"), "粘贴");
  EXPECT_EQ(input(), "粘贴复制");

  // A second right click builds a fresh menu in place of the first.
  const PostedMenu again = right_click_and_look(interp_, entry, menu, 310, 410);
  EXPECT_TRUE(again.shown);
  EXPECT_EQ(again.entries, 3);
  EXPECT_EQ(again.x, 310);
  EXPECT_EQ(tcl(menu + " index end"), "2");
}

TEST_F(ChatWindowTest, WidgetsFontsAndGrid) {
  open_window(RecordingResponder().get());
  const std::string area = kChatArea;
  const std::pair<std::string, std::string> settings[] = {
      {"wm title .", "Tovix"},
      {"lindex [split [wm geometry .] +] 0", "1000x720"},
      {"font configure ui_font",
       "-family 新宋体 -size 14 -weight normal -slant roman -underline 0 -overstrike 0"},
      {"font configure input_font",
       "-family 新宋体 -size 14 -weight normal -slant roman -underline 0 -overstrike 0"},
      {"font configure button_font",
       "-family 新宋体 -size 14 -weight bold -slant roman -underline 0 -overstrike 0"},
      {area + " cget -wrap", "word"},
      {area + " cget -font", "ui_font"},
      {"winfo class " + area, "Text"},
      {std::string(kChatScrollbar) + " cget -orient", "vertical"},
      {std::string(kInputEntry) + " cget -font", "input_font"},
      {std::string(kInputEntry) + " cget -textvariable", kInputVar},
      {std::string(kSendButton) + " cget -text", "发送"},
      {std::string(kSendButton) + " cget -width", "12"},
      {std::string(kSendButton) + " cget -font", "button_font"},
      {std::string(kSendButton) + " cget -command", kSendCommand},
      {"grid info " + std::string(kChatFrame),
       "-in . -column 0 -row 0 -columnspan 2 -rowspan 1 -ipadx 0 -ipady 0 -padx 15 -pady 15 "
       "-sticky nesw"},
      {"grid info " + std::string(kInputEntry),
       "-in . -column 0 -row 1 -columnspan 1 -rowspan 1 -ipadx 0 -ipady 0 -padx 15 -pady {0 15} "
       "-sticky ew"},
      {"grid info " + std::string(kSendButton),
       "-in . -column 1 -row 1 -columnspan 1 -rowspan 1 -ipadx 0 -ipady 0 -padx 15 -pady {0 15} "
       "-sticky ew"},
      {"grid rowconfigure . 0 -weight", "1"},
      {"grid rowconfigure . 1 -weight", "0"},
      {"grid columnconfigure . 0 -weight", "1"},
      {"grid columnconfigure . 1 -weight", "0"},
      // The scroll bar stands along the transcript's right edge.
      {"expr {[winfo x " + std::string(kChatScrollbar) + "] >= [winfo x " + area +
           "] + [winfo width " + area + "]}",
       "1"},
      {"focus -lastfor .", kInputEntry},
  };
  for (const auto& [script, expected] : settings) EXPECT_EQ(tcl(script), expected) << script;

  // Growing the window gives the extra height to the transcript and the extra
  // width to the input line; the button keeps its size.
  auto size = [&](const std::string& widget) {
    return tcl("winfo width " + widget) + "x" + tcl("winfo height " + widget);
  };
  const std::string button_before = size(kSendButton);
  const int entry_width = std::stoi(tcl(std::string("winfo width ") + kInputEntry));
  const int entry_height = std::stoi(tcl(std::string("winfo height ") + kInputEntry));
  const int chat_height = std::stoi(tcl(std::string("winfo height ") + kChatFrame));
  tcl("wm geometry . 1200x900; update");
  EXPECT_EQ(size(kSendButton), button_before);
  EXPECT_EQ(std::stoi(tcl(std::string("winfo width ") + kInputEntry)), entry_width + 200);
  EXPECT_EQ(std::stoi(tcl(std::string("winfo height ") + kInputEntry)), entry_height);
  EXPECT_EQ(std::stoi(tcl(std::string("winfo height ") + kChatFrame)), chat_height + 180);
}

// Long texts. Tk lays out a line as a whole, so what matters is what each
// line shows; every character must still be in the transcript.

// `count` characters cycling through 3,000 different Chinese ones, with an
// emoji now and then: the worst case for the glyph cache and for any code
// that counts UTF-16 units as characters.
std::string varied_text(size_t count) {
  std::string text;
  for (size_t k = 0; k < count; ++k) {
    append_utf8(text, k % 997 == 996 ? U'😀' : char32_t(0x4E00 + (k * 7919) % 3000));
  }
  return text;
}

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, size_t count) {
  const std::u32string cps = to_code_points(text);
  return to_utf8(std::u32string_view(cps).substr(0, count));
}

// What a transcript line shows: all of it, or its first kShownLineChars.
std::string shown_line(std::string_view line) { return first_chars(line, kShownLineChars); }

std::string link_label(size_t hidden) {
  return "……（还有 " + std::to_string(hidden) + " 个字，点击显示全部）";
}

// The answer 10**999999 gets: 1,000,013 characters on one line.
std::string power_reply() { return "10**999999等于1" + std::string(999999, '0') + "。"; }

struct LongTextCase {
  const char* name;
  std::string question;
  std::string reply;
};

void PrintTo(const LongTextCase& text, std::ostream* out) { *out << text.name; }

class LongTextTest : public WindowTest, public ::testing::WithParamInterface<LongTextCase> {
 protected:
  // The link labels embedded in the transcript, in order.
  std::vector<std::string> links() {
    std::vector<std::string> texts;
    std::istringstream names(tcl(std::string(kChatArea) + " window names"));
    for (std::string name; names >> name;) texts.push_back(tcl(name + " cget -text"));
    return texts;
  }
};

TEST_P(LongTextTest, ShowsTheHeadKeepsEveryCharacterAndAnswersTheNextQuestion) {
  const LongTextCase& c = GetParam();
  open_window([c](const std::string& query) {
    return std::vector<std::string>{query == c.question ? c.reply : "答" + query};
  });
  // The input line takes at most kInputLimitChars, so a longer question
  // reaches the variable the Send button reads only with the input line let
  // go of it: an entry shown 100,000 characters lays them all out, for
  // seconds here and minutes under Wine.
  const std::string entry = kInputEntry;
  tcl(entry + " configure -textvariable {}");
  set_input(c.question);
  tcl(std::string(kSendButton) + " invoke");
  tcl(entry + " configure -textvariable " + kInputVar);
  ASSERT_TRUE(wait_for_transcript_end("Bot: " + c.reply + "\n\n"));

  const std::string you = "You: " + c.question;
  const std::string bot = "Bot: " + c.reply;
  const std::string whole = you + "\n\n" + bot + "\n\n";
  EXPECT_TRUE(transcript() == whole) << "the transcript lost or changed characters";
  EXPECT_TRUE(shown_transcript() == shown_line(you) + "\n\n" + shown_line(bot) + "\n\n")
      << "the transcript shows more (or less) than each line's head";
  std::vector<std::string> expected_links;
  for (const std::string* line : {&you, &bot}) {
    const size_t chars = count_code_points(*line);
    if (chars > kShownLineChars) expected_links.push_back(link_label(chars - kShownLineChars));
  }
  EXPECT_EQ(links(), expected_links);
  // Selecting all and copying gives every character, elided ones included,
  // and nothing of the links.
  EXPECT_TRUE(select_all_and_fetch(kChatArea) == whole + "\n") << "the selection is not the text";

  set_input("好");
  tcl(std::string(kSendButton) + " invoke");
  ASSERT_TRUE(wait_for_transcript_end("You: 好\n\nBot: 答好\n\n"));
  EXPECT_TRUE(transcript() == whole + "You: 好\n\nBot: 答好\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongTextTest,
    ::testing::Values(LongTextCase{"PowerReply", "10**999999", power_reply()},
                      LongTextCase{"LongQuestion", varied_text(100000), "收到"},
                      LongTextCase{"LineAtTheLimit", std::string(kShownLineChars - 5, 'x'),
                                   std::string(kShownLineChars - 4, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatWindowTest, LinkOpensItsLineInTheViewerWhichCopiesItExactly) {
  // Two long lines after a short one; the second has an emoji and a NUL where
  // the viewer breaks its display lines.
  const std::string first = varied_text(3000);
  const std::string second =
      varied_text(kFullTextLineChars - 1) + "😀" + std::string("\0", 1) + varied_text(2998);
  open_window([&](const std::string&) {
    return std::vector<std::string>{"短行\n" + first + "\n" + second};
  });
  send("长");
  ASSERT_TRUE(wait_for_transcript_end(second + "\n\n"));
  const std::string area = kChatArea;

  struct Expected {
    std::string link;  // the label's path
    const std::string* line;
  };
  for (const auto& [link, line] :
       {Expected{link_label_path(1), &second}, Expected{link_label_path(0), &first}}) {
    tcl(area + " see " + link + "; update");
    tcl("event generate " + link + " <Button-1>; update");
    ASSERT_EQ(tcl(std::string("winfo exists ") + kFullTextArea), "1");
    const size_t chars = count_code_points(*line);
    EXPECT_EQ(tcl(std::string("wm title ") + kFullTextWindow),
              "全文（共 " + std::to_string(chars) + " 个字）");
    // Shown in display lines of kFullTextLineChars characters...
    const std::u32string cps = to_code_points(*line);
    std::string broken;
    for (size_t k = 0; k < cps.size(); k += kFullTextLineChars) {
      if (k > 0) broken += "\n";
      broken += to_utf8(std::u32string_view(cps).substr(k, kFullTextLineChars));
    }
    EXPECT_TRUE(eval_texts(interp_, {kFullTextArea, "get", "1.0", "end-1c"}) == broken);
    // ...which copying leaves out, from the selection and from the button.
    EXPECT_TRUE(select_all_and_fetch(kFullTextArea) == *line);
    tcl(std::string(kFullTextCopyButton) + " invoke");
    // (Read as a paste reads it, on each system its own way: on X11 Tk's
    // "clipboard get" itself garbles characters that straddle its
    // 4,000-byte chunks.)
    EXPECT_TRUE(tcl("tk::GetSelection . CLIPBOARD") == *line);
  }
}

TEST_F(ChatWindowTest, ManyLinesGoInInStepsAndLaterEntriesWaitTheirTurn) {
  std::string many;
  for (size_t k = 0; k < 2 * kInsertStepLines + 500; ++k) many += "第" + std::to_string(k) + "行\n";
  RecordingResponder echo;
  open_window([&, answer = echo.get()](const std::string& query) {
    return query == "多" ? std::vector<std::string>{many, "尾"} : answer(query);
  });
  send("多");
  ASSERT_TRUE(pump_until([&] { return window_->inserting(); }));
  EXPECT_LT(transcript().size(), many.size());
  // Sent while the reply is still going in: it comes after it and its tail.
  send("下一个");
  EXPECT_EQ(input(), "");
  ASSERT_TRUE(wait_for_transcript_end("Bot: 答下一个\n\n"));
  EXPECT_FALSE(window_->inserting());
  EXPECT_TRUE(transcript() ==
              "You: 多\n\nBot: " + many + "\n\nBot: 尾\n\nYou: 下一个\n\nBot: 答下一个\n\n");
}

// How text reaches the input line, and what it should hold afterwards.
struct InputLimitCase {
  const char* name;
  std::string before;  // the input line's text first
  int cursor;          // where the insertion goes
  bool typed;          // typed as a key press, or pasted
  std::string inserted;
  std::string after;
  std::string notice;  // empty: no notice shown
};

void PrintTo(const InputLimitCase& c, std::ostream* out) { *out << c.name; }

std::string repeat(std::string_view text, size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) out += text;
  return out;
}

// The notice for `typed` characters of which the first `kept` went in.
std::string cut_notice(size_t typed, size_t kept) {
  const std::string limit = std::to_string(kInputLimitChars);
  if (kept == 0) {
    return "输入框最多容纳 " + limit + " 个字，已经满了：刚才输入的 " + std::to_string(typed) +
           " 个字没有放进去。";
  }
  return "输入框最多容纳 " + limit + " 个字：刚才输入的 " + std::to_string(typed) +
         " 个字只放进了前 " + std::to_string(kept) + " 个，其余 " + std::to_string(typed - kept) +
         " 个没有放进去。";
}

class InputLimitTest : public WindowTest, public ::testing::WithParamInterface<InputLimitCase> {};

TEST_P(InputLimitTest, HoldsAtMostTheLimitAndSaysWhatItLeftOut) {
  const InputLimitCase& c = GetParam();
  open_window(RecordingResponder().get());
  const std::string entry = kInputEntry;
  set_input(c.before);
  tcl(entry + " icursor " + std::to_string(c.cursor));
  if (c.typed) {
    tcl("focus -force " + entry + "; update");
    tcl("event generate " + entry + " <KeyPress> -keysym " + c.inserted);
  } else {
    Tcl_SetVar2Ex(interp_, "pasted", nullptr, to_tcl(c.inserted), TCL_GLOBAL_ONLY);
    tcl("clipboard clear; clipboard append -- $pasted");
    tcl("event generate " + entry + " <<Paste>>");
  }
  tcl("update");
  EXPECT_TRUE(input() == c.after) << count_code_points(input()) << " characters";
  const std::string notice = kInputNotice;
  EXPECT_EQ(tcl("winfo ismapped " + notice), c.notice.empty() ? "0" : "1");
  if (!c.notice.empty()) {
    EXPECT_EQ(tcl(notice + " cget -text"), c.notice);
  }

  // Sending what it holds puts the notice away.
  tcl(std::string(kSendButton) + " invoke; update");
  EXPECT_EQ(tcl("winfo ismapped " + notice), "0");
  EXPECT_TRUE(wait_for_transcript_end("Bot: 答" + c.after + "\n\n"));
}

constexpr size_t kLimit = kInputLimitChars;

INSTANTIATE_TEST_SUITE_P(
    Insertions, InputLimitTest,
    ::testing::Values(
        InputLimitCase{"PasteIntoEmpty", "", 0, false, varied_text(100000),
                       first_chars(varied_text(100000), kLimit), cut_notice(100000, kLimit)},
        InputLimitCase{"PasteInTheMiddle", "前后", 1, false, repeat("字", kLimit + 500),
                       "前" + repeat("字", kLimit - 2) + "后",
                       cut_notice(kLimit + 500, kLimit - 2)},
        InputLimitCase{"EmojiAtTheLimitStaysWhole", "", 0, false, repeat("字", kLimit - 1) + "😀😀",
                       repeat("字", kLimit - 1) + "😀", cut_notice(kLimit + 1, kLimit)},
        InputLimitCase{"TypingWhenFull", repeat("字", kLimit), static_cast<int>(kLimit), true, "a",
                       repeat("字", kLimit), cut_notice(1, 0)},
        InputLimitCase{"PasteThatJustFits", "", 0, false, repeat("字", kLimit),
                       repeat("字", kLimit), ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
