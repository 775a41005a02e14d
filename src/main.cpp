#include "shell/shell.hpp"

int main(int argc, char** argv) { run(argc, argv); }
