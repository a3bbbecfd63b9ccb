// The window's side of the log pane's commands: the captions in the window's language (they
// follow a language switch) and "Save Log...", which asks for a path and reports the outcome.
#pragma once

namespace kfp::ui {

class CPaneRightBottom;
class WindowHost;

void attachLogPane(WindowHost& host, CPaneRightBottom& log);

// Asks for a file (a save dialog for text files) and writes the lines the log shows to it; a
// line says where it went, an error box why it could not be written.
void saveLogAs(WindowHost& host, CPaneRightBottom& log);

} // namespace kfp::ui
