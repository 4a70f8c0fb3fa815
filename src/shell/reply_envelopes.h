#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// The texts the page's bridge script reads a command's answer from (see shell/gtk).

// What the script turns into resolve (ok) or reject (error). A long value goes packed (see
// shell/packed_json).
std::string reply_envelope(bool ok, std::string_view json);
// A leading part of a long array reply: its elements, and the number to ask for the rest by.
std::string part_envelope(std::uint64_t parted_id, std::string_view part_json);

// Values from this size on go packed; below it, packing buys less than it costs.
inline constexpr std::size_t kPackFromBytes = 32 * 1024;

// Parts that wait for the page, in order, the closing reply possibly last, as one envelope: the
// elements of all in the last one's envelope, so a page busy elsewhere takes them in one answer.
// Packed ones go side by side in its "joined", each with its shapes. A closing error stands
// alone, as the page drops the parts then. Empty when they cannot be joined.
std::string joined_envelopes(std::span<const std::string> envelopes);

}  // namespace corvane
