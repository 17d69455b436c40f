// A test-only program that edits the record file DIR/DEMO.DAT (with its index
// DEMO.IDX) through the kit's record-file editor, as the node manager does.
// The terminal tests run it under tmux.
//
//   mgrdemo DIR
//
// A record is 40 bytes: String[10] name (the key) at 0, String[20] sysop at
// 11, a Boolean at 32, a word at 33, 5 reserved bytes.
#include <string>

#include "foundation/exit_handler.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/record_editor.h"
#include "ui/screen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    veldra::platform::ReportToConsole("usage: mgrdemo DIR");
    return 2;
  }
  const std::string dir = argv[1];
  return veldra::RunProgramEntry([&] {
    using namespace veldra;
    OpenScreen();
    InitUserInterface();
    FillScreen(BackgroundChar, BackgroundColour);
    TempDirectory = dir;
    WorkFile work;
    CreateWorkFile(work);
    ManagerOBJ m;
    m.Init(dir, "DEMO", 40, 10, 2, 70, 12, "Demo manager");
    m.AddKeyField(SortType::Str, 0, 11, "name");
    m.AddItem(2, 2, "Name", "The entry's name", 0);
    m.AddItem(2, 3, "SysOp", "Who runs it", 0);
    m.AddItem(2, 4, "Active", "Yes or no", 0);
    m.AddItem(2, 5, "Count", "A number", 0);
    m.AddField(SortType::Str, 14, 2, 0, 10, "");
    m.AddField(SortType::Str, 14, 3, 11, 20, "");
    m.AddField(SortType::Bol, 14, 4, 32, 0, "");
    m.AddField(SortType::Wrd, 14, 5, 33, 65535, "");
    m.AddColumn(SortType::Str, 0, 11, 12, "Name");
    m.AddColumn(SortType::Str, 11, 21, 20, "SysOp");
    m.Browse(work);
    CloseWorkFile(work);
    CloseScreen();
    return 0;
  });
}
