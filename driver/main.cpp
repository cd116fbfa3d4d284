/*
 * Hands the command line to run() and returns its exit status.
 */
#include "driver/run.hpp"

int main(int argc, char** argv) {
    return quadspray::run(argc, argv);
}
