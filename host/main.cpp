#include "host/start_app.hpp"

int main(int argc, char** argv) { zavo::start_app(argc, argv); }
