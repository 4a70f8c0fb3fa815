// The unit-test program's entry, as GoogleMock's own, except that a run whose every selected test
// was skipped says so by its exit status: CTest then counts it as skipped, not passed.
#include <gmock/gmock.h>

namespace {
constexpr int kEverySelectedTestSkipped = 77;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const bool all_skipped = unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count();
  return status == 0 && all_skipped ? kEverySelectedTestSkipped : status;
}
