#pragma once

namespace zavo {

// Starts the program and runs its event loop; ends the process with its exit status.
[[noreturn]] void start_app(int argc, char** argv);

}  // namespace zavo
