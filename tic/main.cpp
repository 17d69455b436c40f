// veldra: the file-echo processor.
//   veldra <commands> [switches]
// The mail robots register the entries of their commands here, before the
// run, so that tic/ never needs robots/.
#include "tic/processor_run.h"

int main(int argc, char** argv) { return veldra::ProcessorMain(argc, argv); }
