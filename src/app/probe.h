// A report for programs that drive the window from outside (the package
// tests and the start-up benchmark), switched on by the environment variable
// TOVIX_PROBE. It only writes to standard error (made to carry bytes
// unchanged, "\n" included, on Windows too): "tovix-probe: shown" once
// the main window is viewable, then "tovix-probe: font F" with the family F
// that Tk resolved for the transcript's font, and "tovix-probe: transcript N"
// followed by the N bytes of the transcript and a line break each time the
// transcript changes; and once the knowledge is loaded (in a package, after
// "tovix-probe: unpacked in N ms"), "tovix-probe: loaded". An error box drawn
// by the program itself (Linux) reports "tovix-probe: error box font F" and,
// for each of its texts, "tovix-probe: error box text N" followed by the N
// bytes and a line break. It changes nothing the window does.
#pragma once

#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

namespace tovix {

// The hook to pass to main_gui as `before_loop`: nullptr unless TOVIX_PROBE is
// set.
std::function<void(Tcl_Interp*)> probe_from_environment();

// Reports where a package's knowledge is loaded from, when TOVIX_PROBE is
// set: "tovix-probe: knowledge from the kept copy" or "... from the package".
void probe_knowledge_source(bool kept_copy);
// Reports "tovix-probe: knowledge kept" or "tovix-probe: knowledge not kept"
// once a package's run has written its knowledge's copy, or given up.
void probe_knowledge_kept(bool kept);

// Reports that the knowledge is loaded, when TOVIX_PROBE is set.
void probe_knowledge_loaded();

// Reports the face and the texts an error box shows, when TOVIX_PROBE is
// set.
void probe_error_box(const std::string& font, const std::vector<std::string>& texts);

}  // namespace tovix
