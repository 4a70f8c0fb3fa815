/*
 * Tests how the display path is chosen from the contents of a device folder: without a render node
 * the variable that disables the dmabuf renderer is set to "1", unless it already has a value.
 * Temporary folders stand in for the device folder, so the result does not depend on the machine's
 * GPU.
 */
#include "shell/frame_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/environment_value.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::EnvironmentValue;
using testing::TempDir;
using testing::write_file;

TEST(FrameTransport, OnlyARenderNodeCountsAsAGpu) {
  TempDir dri;
  EXPECT_FALSE(has_render_node(dri.path()));
  EXPECT_FALSE(has_render_node(dri / "missing"));
  // A card node alone is not enough; the answer turns true once renderD128 appears beside it.
  write_file(dri / "card0", "");
  EXPECT_FALSE(has_render_node(dri.path()));
  write_file(dri / "renderD128", "");
  EXPECT_TRUE(has_render_node(dri.path()));
}

TEST(FrameTransport, SharedMemoryWithoutARenderNodeUnlessTheUserChose) {
  TempDir without_gpu;
  TempDir with_gpu;
  write_file(with_gpu / "renderD128", "");
  struct Case {
    const TempDir& dri;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {without_gpu, std::nullopt, "1"},
      {with_gpu, std::nullopt, std::nullopt},
      {without_gpu, "0", "0"},
      {with_gpu, "1", "1"},
  };
  for (const auto& c : cases) {
    // Built anew in each pass so that every row starts from its own `before` value, where nullopt
    // means unset.
    const EnvironmentValue guard(kDisableDmabufRendererVariable, c.before);
    choose_frame_transport(c.dri.path());
    const char* value = std::getenv(kDisableDmabufRendererVariable);
    // getenv returns null for an unset variable, which must stay distinct from an empty value and
    // must not reach the string constructor.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after)
        << c.dri.path() << " with " << c.before.value_or("(unset)");
  }
}

}  // namespace
}  // namespace corvane
