// "Sopora Server": serves the phone protocol on the configured port until stopped. --help and --version print
// and end, --stop ends the server that runs on this PC; any other argument is ignored.
#include "server/command_line.hpp"

int main(int argc, char** argv) {
    return sopora::server::runProgram(argc, argv);
}
