/*
 * Passes the arguments on; the shell's answer becomes the exit code.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) {
  return quorvel::shell::run(argc, argv);
}
