// The test program's entry point: the process is set up as the program's own
// main sets it up, so that the backends behave here as they do there.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  dirtally::prepareProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
