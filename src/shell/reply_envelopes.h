#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// The texts the page's bridge script reads a command's answer from (see shell/gtk).

// What the script turns into resolve (ok) or reject (error). A long value goes packed.
std::string reply_envelope(bool ok, std::string_view json);
// A leading part of a long array reply: its elements, and the number to ask for the rest by.
std::string part_envelope(std::uint64_t parted_id, std::string_view part_json);

// A value packed for the page: every object's keys once in `shapes`, and in `value` each object
// an array of its values ending with the number of its keys' shape, each array its items ending
// with -1. A long list of alike objects is half as long so, and every byte the page is handed
// costs it several copies; the page's script builds the same value back (see shell/gtk).
struct PackedJson {
  std::string value;
  std::string shapes;
};
// Nothing when `json` is no JSON the page could build back the same: a key with an escape or
// named __proto__, or nesting deeper than the page's script unpacks.
std::optional<PackedJson> pack_json(std::string_view json);
// Values from this size on go packed; below it, packing buys less than it costs.
inline constexpr std::size_t kPackFromBytes = 32 * 1024;

// Parts that wait for the page, in order, the closing reply possibly last, as one envelope: the
// elements of all in the last one's envelope, so a page busy elsewhere takes them in one answer.
// A closing error stands alone, as the page drops the parts then. Empty when they cannot be joined.
std::string joined_envelopes(std::span<const std::string> envelopes);

}  // namespace corvane
