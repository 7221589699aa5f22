// Prints the fenced programs, one a line, for scripts/check-test-fence.sh: the tripwires it lays are the same list
// the tests' stubs are made from.
#include "sopora/testing/program_fence.hpp"

#include <iostream>

int main() {
    for (const std::string_view program : sopora::testing::fencedPrograms()) {
        std::cout << program << '\n';
    }
    return 0;
}
