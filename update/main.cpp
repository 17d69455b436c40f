// vdrupdate: converts the data files of older releases to the current layouts.
#include "update/update_app.h"

int main(int argc, char** argv) { return veldra::UpdateMain(argc, argv); }
