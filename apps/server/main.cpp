// "Sopora Server": serves the phone protocol on the configured port until stopped. Takes no arguments.
#include "server/server.hpp"

int main() {
    return sopora::server::runServerProgram();
}
