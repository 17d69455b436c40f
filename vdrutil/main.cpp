// vdrutil: the database builder of the suite.
//   vdrutil [/SILENT] BuildDataBase DIR
// Its work lives in tic/file_name_db, where the processor's tests drive it.
#include <string>
#include <vector>

#include "foundation/exit_handler.h"
#include "tic/file_name_db.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return veldra::RunProgramEntry([&] { return veldra::VdrUtilMain(args); });
}
