// The PRIMARY selection of the transcript and the viewer: the text under the
// selection with the elided tails of long lines included (Tk's own handler
// leaves elided text out), and without the viewer's display line breaks.
#include <tk.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"

namespace tovix {
namespace {

// Splits a Tcl list of plain words (text indices) at its spaces.
std::vector<std::string> split_words(std::string_view list) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) words.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

void ChatWindow::export_selection(const char* widget, SelectionSource& source) {
  Tk_Window window = Tk_NameToWindow(interp_, widget, Tk_MainWindow(interp_));
  if (window == nullptr) throw TclError(from_tcl(Tcl_GetObjResult(interp_)));
  source.interp = interp_;
  source.widget = widget;
  source.bytes.clear();
  const Atom primary = Tk_InternAtom(window, "PRIMARY");
  const Atom string = Tk_InternAtom(window, "STRING");
  const Atom utf8 = Tk_InternAtom(window, "UTF8_STRING");
  // Both replace the widget's own handlers; UTF8_STRING has to be named, as
  // Tk keeps an existing one when a STRING handler is added.
  Tk_CreateSelHandler(window, primary, string, fetch_selection, &source, string);
  Tk_CreateSelHandler(window, primary, utf8, fetch_selection, &source, utf8);
}

int ChatWindow::fetch_selection(ClientData data, int offset, char* buffer, int max_bytes) {
  auto& source = *static_cast<SelectionSource*>(data);
  if (offset == 0) {
    // A new request: gather the text. The interpreter's result belongs to
    // whatever command is running, so it is kept aside meanwhile.
    Tcl_InterpState state = Tcl_SaveInterpState(source.interp, TCL_OK);
    try {
      std::string bytes;
      const std::vector<std::string> ranges =
          split_words(eval_internal(source.interp, {source.widget, "tag", "ranges", "sel"}));
      for (size_t k = 0; k + 1 < ranges.size(); k += 2) {
        bytes += eval_internal(source.interp, {source.widget, "get", ranges[k], ranges[k + 1]});
      }
      if (source.drop_line_breaks) std::erase(bytes, '\n');
      source.bytes = std::move(bytes);
    } catch (const std::exception&) {
      Tcl_RestoreInterpState(source.interp, state);
      source.bytes.clear();
      return -1;
    }
    Tcl_RestoreInterpState(source.interp, state);
  }
  const size_t from = std::min(static_cast<size_t>(std::max(offset, 0)), source.bytes.size());
  const size_t count = std::min(static_cast<size_t>(max_bytes), source.bytes.size() - from);
  std::memcpy(buffer, source.bytes.data() + from, count);
  buffer[count] = '\0';
  if (count < static_cast<size_t>(max_bytes)) {
    source.bytes.clear();  // the last chunk
    source.bytes.shrink_to_fit();
  }
  return static_cast<int>(count);
}

}  // namespace tovix
