/*
 * Turns the text printed by the collector into a HealthReport, or into a typed error that can be
 * put into words for the user. The text passes a fixed series of gates: blank check, search for
 * the envelope marker, strict JSON parse, envelope read, then schema and version. The first gate
 * that refuses decides the error. Section texts go on to build_health_report only after the last
 * gate.
 */
#include "health/collector_output.h"

#include "health/collector_text.h"
#include "util/json_read_errors.h"
#include "util/json_reader.h"

namespace corvane {

namespace {

// Matched byte for byte in the raw text: an envelope with a space after the colon, or with another
// key first, counts as not found.
constexpr std::string_view kEnvelopeMarker = R"({"schema":"cvn.collector")";

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Takes the document by mutable reference because it moves the `out` strings out of it; the caller
// must not read them from the document afterwards.
std::expected<Envelope, JsonError> read_envelope(Json& document) {
  auto fields = JsonFieldReader::of(document);
  if (!fields) return std::unexpected(fields.error());
  // take() gathers failures here instead of returning them, so a value taken may be relied on only
  // after failed() has been checked.
  JsonReadErrors read;
  Envelope envelope;
  envelope.schema = read.take(fields->required_string("schema"));
  envelope.version = read.take(fields->required_i64("version"));
  if (read.failed()) return std::unexpected(read.error());
  auto sections = document.find("sections");
  if (sections == document.end()) return std::unexpected(JsonError{"missing field `sections`"});
  if (!sections->is_object()) return std::unexpected(JsonError{"invalid type for `sections`: expected an object"});
  // One bad section rejects the whole envelope. An empty `sections` object is accepted and yields
  // no sections.
  for (auto& [name, value] : sections->items()) {
    auto section_fields = JsonFieldReader::of(value);
    if (!section_fields) return std::unexpected(section_fields.error());
    const std::int64_t rc = read.take(section_fields->required_i64("rc"));
    if (read.failed()) return std::unexpected(read.error());
    auto out = value.find("out");
    if (out == value.end()) return std::unexpected(JsonError{"missing field `out`"});
    if (!out->is_string()) return std::unexpected(JsonError{"invalid type for `out`: expected a string"});
    // The DOM is thrown away afterwards, so the probe texts are moved, not copied.
    envelope.sections.insert_or_assign(name, Section{rc, std::move(out->get_ref<std::string&>())});
  }
  return envelope;
}

}  // namespace

std::string collector_error_text(const CollectorParseError& error) {
  return std::visit(
      Overloaded{
          [](const CollectorParseError::Empty&) { return std::string("The server returned no collector output."); },
          [](const CollectorParseError::NotFound&) {
            return std::string(
                "The collector output was not recognised (login banner or shell profile output may be interfering).");
          },
          [](const CollectorParseError::Malformed& malformed) {
            return "The collector output was malformed: " + malformed.message;
          },
          [](const CollectorParseError::UnsupportedVersion& unsupported) {
            return "Unsupported collector schema version " + std::to_string(unsupported.version) + ".";
          },
      },
      error.reason);
}

std::expected<HealthReport, CollectorParseError> parse_collector_output(std::string_view output) {
  if (is_blank(output)) return std::unexpected(CollectorParseError{CollectorParseError::Empty{}});
  // Whatever stands before the marker, such as a login banner, is skipped by parsing from this
  // position.
  const std::size_t start = output.find(kEnvelopeMarker);
  if (start == std::string_view::npos) return std::unexpected(CollectorParseError{CollectorParseError::NotFound{}});

  // Positions in the reader's messages count from the marker.
  auto document = parse_json_strict(output.substr(start), {.allow_trailing_text = true});
  if (!document) {
    return std::unexpected(CollectorParseError{CollectorParseError::Malformed{document.error().to_string()}});
  }
  auto envelope = read_envelope(*document);
  if (!envelope) {
    return std::unexpected(CollectorParseError{CollectorParseError::Malformed{envelope.error().to_string()}});
  }
  if (envelope->schema != "cvn.collector") {
    return std::unexpected(
        CollectorParseError{CollectorParseError::Malformed{"unexpected schema '" + envelope->schema + "'"}});
  }
  // Any version but 1 is refused, 0 and negative numbers included, before the section contents are
  // interpreted.
  if (envelope->version != 1) {
    return std::unexpected(CollectorParseError{CollectorParseError::UnsupportedVersion{envelope->version}});
  }
  return build_health_report(envelope->sections);
}

}  // namespace corvane
