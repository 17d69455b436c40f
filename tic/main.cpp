// veldra: the file-echo processor.
//   veldra <commands> [switches]
// The mail robots register the entries of their commands here, before the
// run, so that tic/ never needs robots/: the program links both, and the
// one function it calls is declared here rather than taken from a robots/
// header.
#include "tic/processor_run.h"

namespace veldra {
void RegisterRobotCommands();
}  // namespace veldra

int main(int argc, char** argv) {
  veldra::RegisterRobotCommands();
  return veldra::ProcessorMain(argc, argv);
}
