#include "util/free_with.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvane {
namespace {

// What the frees below were handed, in order.
std::vector<const void*>& freed() {
  static std::vector<const void*> pointers;
  return pointers;
}

struct Handle {
  int id = 0;
};
void free_handle(Handle* handle) { freed().push_back(handle); }
// As g_free and curl_free take any pointer.
void free_any(void* pointer) { freed().push_back(pointer); }

TEST(FreeWith, AnOwnerFreesItsPointerOnceWithTheNamedFunctionAndAnEmptyOneNothing) {
  freed().clear();
  Handle first;
  Handle second;
  {
    const std::unique_ptr<Handle, FreeWith<&free_handle>> typed(&first);
    const std::unique_ptr<Handle, FreeWith<&free_any>> untyped(&second);
    const std::unique_ptr<Handle, FreeWith<&free_handle>> empty;
  }
  EXPECT_EQ(freed(), (std::vector<const void*>{&second, &first}));
}

}  // namespace
}  // namespace corvane
