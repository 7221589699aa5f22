// This system's neighbour table on Linux: the kernel's ARP table (elsewhere the file is missing: no table).
#include "sopora/protocol/neighbours.hpp"

#include <fstream>
#include <sstream>

namespace sopora::protocol {

std::vector<Neighbour> systemNeighbours() {
    std::ifstream file("/proc/net/arp");
    if (!file) {
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parseArpTable(text.str());
}

}  // namespace sopora::protocol
