// A test-only program that edits the text file named on its command line
// through the kit's editor, as the template manager does. The editor tests
// run it under tmux. An optional second argument is the external editor's
// command line.
#include <string>

#include "foundation/exit_handler.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "ui/text_editor.h"

namespace {

int argCount = 0;
char** args = nullptr;

int Demo() {
  using namespace veldra;
  if (argCount < 2) {
    platform::ReportToConsole("usage: editdemo FILE [EXTERNAL-EDITOR]");
    return 1;
  }
  OpenScreen();
  InitUserInterface();
  FillScreen(BackgroundChar, BackgroundColour);
  if (argCount > 2) ExternalEditor = args[2];
  EditTextFile(args[1]);
  CloseScreen();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  argCount = argc;
  args = argv;
  return veldra::RunProgramEntry(Demo);
}
