#include "app/startup.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) { run(argc, argv, application_hooks()); }
