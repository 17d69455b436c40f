#pragma once
// The mail robots' commands of the processor program. The program's main
// calls RegisterRobotCommands before the run, so that the processor's
// command table (tic/processor_run.h) reaches the robots without tic/ ever
// including robots/. Each robot adds its entries to that one function.
namespace veldra {

void RegisterRobotCommands();

}  // namespace veldra
