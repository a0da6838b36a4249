// tovix-check: tells the people who write a knowledge folder what Tovix will
// not learn from it, file by file and line by line.
//
//   tovix-check [--json] KNOWLEDGE_DIR
//   tovix-check --help | --version
//
// The folder is read by the program's own loader, which tells this tool
// (through a LoadListener) what it takes and what it leaves: the same walk,
// the same files, the same rules, so the counts are the program's own. On
// top of what the loader skips (files that are not UTF-8 or cannot be read,
// folders that cannot be listed, one-character questions, a last block
// without an answer) it reports questions that load but that no typed
// question can find: a byte-order mark before the first question, a
// question mark inside a question (every query is cut there), a question
// that is itself arithmetic (always computed), and a question block of
// several lines whose first line ends in a question mark (an answer with no
// blank line before it, which shifts every later pair of the file). Files
// that are not knowledge files only because of their names are listed too.
// A bad byte is placed at its line and its byte in that line, as an editor
// shows it, and a file that looks like GBK/GB18030 is named so, with how to
// save it as UTF-8. What follows from a missing blank line (a question mark
// in an answer read as a question, a last block left without its answer) is
// folded into that finding in the plain output; --json gives every finding,
// those with "follows": the line of the missing blank line.
// Names are printed as UTF-8, repaired where they are not. Exit status: 0
// when nothing is lost, 1 when something is (the first five kinds), 2 for a
// wrong option or a folder that does not exist.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge_check.h"
#include "platform/console_program.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

constexpr char kUsage[] =
    "usage: tovix-check [--json] KNOWLEDGE_DIR\n"
    "       tovix-check --help | --version\n"
    "\n"
    "Reads KNOWLEDGE_DIR as Tovix does and reports, in Chinese, what it will not learn from it:\n"
    "files skipped, pairs dropped, questions no typed question can find, misnamed files.\n"
    "  --json  one JSON object per finding (file, line, column, byte, kind, message,\n"
    "          follows), then one with the summary; without it, findings that follow\n"
    "          from a missing blank line are folded into it\n"
    "Exit status: 0 nothing is lost, 1 something is, 2 a wrong option or no such folder.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tovix::platform::use_binary_standard_streams();
  const std::vector<std::string> args = tovix::platform::utf8_arguments(argc, argv);
  bool json = false;
  std::optional<std::string> folder;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("tovix-check %s\n", TOVIX_VERSION);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (!arg.starts_with("--") && !folder) {
      folder = args[i];
    } else {
      return usage();
    }
  }
  if (!folder) return usage();
  const std::filesystem::path path = tovix::platform::path_from_utf8(*folder);
  if (!tovix::platform::is_directory(path)) {
    std::fprintf(stderr, "tovix-check: %s: no such folder\n", folder->c_str());
    return 2;
  }

  const tovix::check::Report report = tovix::check::check_folder(path);
  if (json) {
    for (const tovix::check::Finding& f : report.findings)
      std::cout << tovix::check::json_line(f) << '\n';
  } else {
    std::cout << report.findings_text();
  }
  std::cout << (json ? report.summary_json() + "\n" : report.summary_text());
  // Ends without taking the knowledge base down, which would only cost time.
  std::cout.flush();
  tovix::platform::end_process_now(report.loses_knowledge() ? 1 : 0);
}
