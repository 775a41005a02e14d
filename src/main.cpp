/*
 * Prepares the process for starting children, then hands over to run.
 */
#include "rig/child_process.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    prepare_process_for_children();
    run(argc, argv);
}
