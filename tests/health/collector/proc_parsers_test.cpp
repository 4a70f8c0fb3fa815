/*
 * These tests pin down the text layer below the health report: first the helpers that cut text
 * into lines, tokens and numbers, then the parsers that turn the contents of Linux /proc files
 * into typed values. Each test passes literal text straight to a function, so no real /proc is
 * read and no state is shared between tests. The parsers signal unusable input with an empty
 * optional, while partly usable input yields defaults or skipped lines. The cases mostly mark
 * where one outcome turns into the other.
 */
#include "health/collector/proc_parsers.h"

#include <gtest/gtest.h>

#include "health/collector/collector_text.h"

namespace corvane {
namespace {

TEST(CollectorText, LinesTokensAndTrimming) {
  // A carriage return before the newline is dropped and a blank line stays as an empty entry, but
  // the final newline does not open a further empty line.
  EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
  // Unicode white space separates tokens too (no-break space, ideographic space).
  EXPECT_EQ(split_tokens("  a\tb\xC2\xA0"
                         "c\xE3\x80\x80"
                         "d  "),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // The bytes are an em space in front and a paragraph separator at the end; the space between x
  // and y stays because only the ends are trimmed.
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 x y\n\xE2\x80\xA9"), "x y");
  // A lone lead byte is not white space and does not read past the end.
  EXPECT_EQ(split_tokens("a \xE2"), (std::vector<std::string_view>{"a", "\xE2"}));
  EXPECT_EQ(first_token("  12.5 7"), "12.5");
}

TEST(CollectorText, NumberGrammar) {
  EXPECT_EQ(parse_unsigned("+42"), 42u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615ull);
  // Leading zeros make this longer than the 20 digits of the largest value, so overflow cannot be
  // judged by length alone.
  EXPECT_EQ(parse_unsigned("000000000000000000000042"), 42u);
  // The three long numbers pass the 64-bit maximum by one, by five and by a wide margin. The last
  // entry has a stray letter only after 19 good digits, so a check that stops early would miss it.
  for (const auto* bad : {"", "+", "-", "-1", "18446744073709551616", "18446744073709551620", "99999999999999999999",
                          "1.0", " 1", "1a", "++1", "1234567890123456789x"}) {
    EXPECT_FALSE(parse_unsigned(bad)) << bad;
  }
  EXPECT_EQ(parse_unsigned32("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_unsigned32("4294967296"));
  // The smallest value has a magnitude of 2^63, which has no positive counterpart in 64 bits. The
  // same digits without the minus are refused below.
  EXPECT_EQ(parse_signed("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_signed("+7"), 7);
  EXPECT_FALSE(parse_signed("-"));
  EXPECT_FALSE(parse_signed("9223372036854775808"));
  EXPECT_EQ(parse_float("0.42"), 0.42);
  EXPECT_EQ(parse_float("-1.5e2"), -150.0);
  // One leading plus is allowed. Dropping it and parsing the rest without a further check would
  // let "+-1" through as -1.
  EXPECT_EQ(parse_float("+3"), 3.0);
  EXPECT_FALSE(parse_float("1,5"));
  EXPECT_FALSE(parse_float("abc"));
  EXPECT_FALSE(parse_float("+-1"));
}

TEST(CollectorText, TwoDecimalRoundingGoesAwayFromZeroOnHalves) {
  // 0.125 has an exact binary form, so this is a true half; rounding halves to even would give
  // 0.12 instead.
  EXPECT_EQ(round_two_decimals(0.125), 0.13);  // 12.5 exactly -> 13
  EXPECT_EQ(round_two_decimals(-0.125), -0.13);
  EXPECT_EQ(round_two_decimals(33.333333), 33.33);
  EXPECT_EQ(round_two_decimals(99.999), 100.0);
}

TEST(ProcParsers, ThreeNumbers) {
  // The fields after the third are ignored, so "2/180" does no harm, while a bad or absent value
  // among the first three fails the whole call.
  const auto loads = parse_three_numbers("0.42 0.38 0.34 2/180 14196");
  ASSERT_TRUE(loads);
  EXPECT_EQ((*loads)[0], 0.42);
  EXPECT_EQ((*loads)[2], 0.34);
  EXPECT_FALSE(parse_three_numbers("0.42 0.38"));
  EXPECT_FALSE(parse_three_numbers("0.42 x 0.34"));
}

TEST(ProcParsers, CpuTotals) {
  const auto full = parse_cpu_totals("intr 5\ncpu  1 2 3 4 5 6 7 8 9 10\ncpu  9 9 9 9\n");
  // Eight counters are kept, and the ninth and tenth values on the line are dropped.
  EXPECT_EQ(full, (CpuTotals{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(parse_cpu_totals("cpu 1 2 3 4"), (CpuTotals{1, 2, 3, 4, 0, 0, 0, 0}));
  // After the four required counters, the first bad token ends the reading: the 7 behind x is not
  // used, and the remaining fields stay zero.
  EXPECT_EQ(parse_cpu_totals("cpu 1 2 3 4 5 x 7"), (CpuTotals{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_FALSE(parse_cpu_totals("cpu 1 2 3"));
  EXPECT_FALSE(parse_cpu_totals("cpu 1 2 x 4 5"));
  // Per-core lines such as cpu0 must not be taken for the summary line.
  EXPECT_FALSE(parse_cpu_totals("cpu0 1 2 3 4"));
  // Only the first "cpu " line is read, even when it is unusable.
  EXPECT_FALSE(parse_cpu_totals("cpu 1 2\ncpu 1 2 3 4"));
}

TEST(ProcParsers, MeminfoWithAndWithoutMemAvailable) {
  const auto with =
      parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 250 kB\nSwapTotal: 400 kB\nSwapFree: 300 kB\n");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->total, 1024000u);
  EXPECT_EQ(with->available, 256000u);
  // Used is total minus available, not total minus free: (1000 - 250) * 1024 = 768000.
  EXPECT_EQ(with->used, 768000u);
  EXPECT_EQ(with->free, 102400u);
  EXPECT_EQ(with->percent_used, 75.0);
  EXPECT_TRUE(with->uses_mem_available);
  EXPECT_EQ(with->swap_used, 102400u);
  EXPECT_EQ(with->swap_percent, 25.0);

  const auto estimated = parse_meminfo("MemTotal: 3000 kB\nMemFree: 100 kB\nBuffers: 200 KB\nCached: 700 kB\n");
  ASSERT_TRUE(estimated);
  EXPECT_FALSE(estimated->uses_mem_available);
  // Without MemAvailable the estimate is free + buffers + cached: 100 + 200 + 700 = 1000 kB. That
  // leaves 2000 of 3000 in use, hence 66.67 percent. The unit is also accepted as "KB".
  EXPECT_EQ(estimated->available, 1000u * 1024);
  EXPECT_EQ(estimated->percent_used, 66.67);
  EXPECT_EQ(estimated->swap_total, 0u);
  // With no swap there is nothing to divide by, so the percentage is absent instead of zero.
  EXPECT_FALSE(estimated->swap_percent);
}

TEST(ProcParsers, MeminfoEdgeCases) {
  // Available above the total is cut to the total.
  const auto capped = parse_meminfo("MemTotal: 100 kB\nMemAvailable: 500 kB\n");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->used, 0u);
  EXPECT_EQ(capped->percent_used, 0.0);
  // A missing MemFree line leaves the field absent, so callers can tell it from zero free memory.
  EXPECT_FALSE(capped->free);
  // A unit other than kB drops the line; a value without unit is taken as it is; later lines win.
  const auto units = parse_meminfo("MemTotal: 7 MB\nMemTotal: 2048\nMemAvailable: 1024\nMemAvailable: 9 x\n");
  ASSERT_TRUE(units);
  EXPECT_EQ(units->total, 2048u);
  // The later "9 x" line is dropped for its unit, so it does not replace the earlier 1024.
  EXPECT_EQ(units->available, 1024u);
  // SwapTotal without SwapFree counts all swap as used.
  const auto swap = parse_meminfo("MemTotal: 10 kB\nSwapTotal: 8 kB\n");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->swap_used, 8192u);
  EXPECT_EQ(swap->swap_percent, 100.0);
  // A total that is zero, missing or negative makes the whole result unusable, since the
  // percentage needs a positive divisor.
  EXPECT_FALSE(parse_meminfo("MemTotal: 0 kB\nMemFree: 5 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemFree: 5 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemTotal: -5 kB\n"));
  // Saturating multiplication instead of wrapping around.
  const auto huge = parse_meminfo("MemTotal: 18446744073709551615 kB\n");
  ASSERT_TRUE(huge);
  // Wrapping would give 2^64 - 1024, which is also huge, so only an exact comparison with the
  // maximum tells the two apart.
  EXPECT_EQ(huge->total, std::numeric_limits<std::uint64_t>::max());
}

TEST(ProcParsers, MountsAndEscapes) {
  const auto mounts = parse_mounts(
      "/dev/vda1 / ext4 rw,relatime 0 0\n"
      "/dev/vdb /srv/my\\040data ext4 ro,relatime 0 0\n"
      "/dev/vdc /x xfs rw,errors=remount-ro\n"
      "short line\n"
      "tmpfs /run tmpfs\n");
  // Three fields are enough for an entry, so only "short line" is dropped. The assertion also
  // guards the indexing below.
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_FALSE(mounts[0].read_only);
  // The escaped spelling is kept beside the decoded one; fsstat rows in the report builder tests
  // name mount points in this escaped form.
  EXPECT_EQ(mounts[1].raw_mount_point, "/srv/my\\040data");
  EXPECT_EQ(mounts[1].mount_point, "/srv/my data");
  EXPECT_TRUE(mounts[1].read_only);
  // Options are compared whole: "errors=remount-ro" ends in "ro" but does not make the mount
  // read-only.
  EXPECT_FALSE(mounts[2].read_only);
  EXPECT_FALSE(mounts[3].read_only);
  EXPECT_EQ(mounts[3].fs_type, "tmpfs");

  EXPECT_EQ(unescape_mount_field("a\\011b\\134c"), "a\tb\\c");
  // Only three octal digits with a first digit 0 to 3 are an escape.
  EXPECT_EQ(unescape_mount_field("\\400\\08\\12"), "\\400\\08\\12");
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8, so it becomes the replacement
  // character U+FFFD.
  EXPECT_EQ(unescape_mount_field("x\\377"), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvane
