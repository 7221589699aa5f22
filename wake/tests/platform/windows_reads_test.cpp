// placeholder until the Windows reads land
#include <gtest/gtest.h>
