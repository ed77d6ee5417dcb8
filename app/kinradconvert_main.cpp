/*
 * Passes the command line and the standard output and error streams to the converter, whose return
 * value becomes the exit status.
 */
#include <iostream>

#include "convert/convert.hpp"

int main(int argc, char** argv) {
  return kinrad::convert::convert_main(argc, argv, std::cout, std::cerr);
}
