// vsetup: the configuration program (setup screens, installation steps,
// index rebuild).
#include "setup/setup_app.h"

int main(int argc, char** argv) { return veldra::SetupMain(argc, argv); }
