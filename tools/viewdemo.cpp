// A test-only program that shows a help topic and then a text file in the
// viewer on a real terminal; the terminal tests run it under tmux.
//
//   viewdemo INDEX TEXTNAME TOPIC FILE
//
// INDEX is the help index, TEXTNAME the help text's name in the index's
// directory, TOPIC the topic shown first. After the help is left with Esc,
// FILE is shown; after that, "Viewer closed" waits for a last key.
#include <cstdlib>
#include <string>

#include "foundation/exit_handler.h"
#include "foundation/textfile.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/help_viewer.h"
#include "ui/screen.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    veldra::platform::ReportToConsole("usage: viewdemo INDEX TEXTNAME TOPIC FILE");
    return 2;
  }
  const std::string index = argv[1], textName = argv[2], file = argv[4];
  const int topic = std::atoi(argv[3]);
  return veldra::RunProgramEntry([&] {
    using namespace veldra;
    OpenScreen();
    InitUserInterface();
    FillScreen(BackgroundChar, BackgroundColour);
    OpenHelpFile(index, textName);
    ShowHelp(static_cast<std::uint8_t>(topic));

    TextFile f;
    f.Assign(file);
    if (f.Reset() == 0) {
      ViewTextFile(f, 0, "Text file", false);
      f.Close();
    }
    CloseHelpFile();
    WriteColoredAt(1, 1, 15, "Viewer closed", 40);
    platform::ReadKey();
    CloseScreen();
    return 0;
  });
}
