/*
 * Hands the process arguments to quorvel::main and returns its exit status.
 */
#include "app/main/launch.h"

int main(int argc, char** argv) {
  return quorvel::main(argc, argv);
}
