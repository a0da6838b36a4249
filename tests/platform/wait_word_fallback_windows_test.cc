// Windows 7's way of waiting on a word passes the same cases as the
// system's (wait_word_cases.h); where the system has WaitOnAddress, as Wine
// does, that is what the program uses.
#include <gtest/gtest.h>

#include "platform/wait_word_fallback.h"
#include "support/wait_word_cases.h"

namespace tovix {
namespace {

INSTANTIATE_TEST_SUITE_P(Fallback, WaitWordTest,
                         testing::Values(WaitWordCalls{
                             "fallback", platform::wait_word_fallback::wait_while_equal,
                             platform::wait_word_fallback::wake_all}),
                         wait_word_name);

TEST(WaitWordChoice, UsesWaitOnAddressWhereTheSystemHasIt) {
  // Wine exports it from kernelbase.dll as Windows 8 and later do: a wrong
  // module or function name would leave every system on the fallback.
  EXPECT_TRUE(platform::waits_on_system_address());
}

}  // namespace
}  // namespace tovix
