/*
 * Calls run_supervised first, then start_app, with the same arguments.
 */
#include "host/start_app.hpp"
#include "host/supervisor.hpp"

int main(int argc, char** argv) {
  zavo::run_supervised(argc, argv);
  zavo::start_app(argc, argv);
}
