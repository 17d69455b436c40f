#pragma once
// Helper threads of the process.
#include <functional>
#include <thread>

namespace veldra::platform {

// Whether the process may run on more than one CPU: on one, a helper thread
// could only take turns with the thread it helps.
bool SeveralCpus();

// Starts run in a thread that takes no signals: they stay with the program's
// threads, whose handlers expect them. Throws std::system_error when no
// thread can be started.
std::thread StartHelperThread(std::function<void()> run);

}  // namespace veldra::platform
