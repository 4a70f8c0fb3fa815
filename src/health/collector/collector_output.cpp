#include "health/collector/collector_output.h"

#include "health/collector/collector_text.h"
#include "security/redaction.h"
#include "util/json_reader.h"

namespace corvane {

namespace {

constexpr std::string_view kEnvelopeMarker = R"({"schema":"cvn.collector")";

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The error with the place where the reader stood: just after the value at `path`, or after the
// nearest object around it when that value is missing.
JsonError placed(JsonError error, const JsonPositions& positions, JsonPath path) {
  while (true) {
    if (const auto found = positions.find(path); found != positions.end()) {
      error.line = found->second.line;
      error.column = found->second.column;
      return error;
    }
    if (path.empty()) return error;
    path.pop_back();
  }
}

std::expected<Envelope, JsonError> read_envelope(Json& document, const JsonPositions& positions) {
  const auto failed = [&](JsonError error, JsonPath path) {
    return std::unexpected(placed(std::move(error), positions, std::move(path)));
  };
  auto fields = JsonFieldReader::of(document);
  if (!fields) return failed(fields.error(), {});
  Envelope envelope;
  auto schema = fields->required_string("schema");
  if (!schema) return failed(schema.error(), {"schema"});
  envelope.schema = std::move(*schema);
  auto version = fields->required_i64("version");
  if (!version) return failed(version.error(), {"version"});
  envelope.version = *version;
  auto sections = document.find("sections");
  if (sections == document.end()) return failed(JsonError{"missing field `sections`"}, {});
  if (!sections->is_object()) return failed(JsonError{"invalid type for `sections`: expected an object"}, {"sections"});
  for (auto& [name, value] : sections->items()) {
    auto section_fields = JsonFieldReader::of(value);
    if (!section_fields) return failed(section_fields.error(), {"sections", name});
    const auto rc = section_fields->required_i64("rc");
    if (!rc) return failed(rc.error(), {"sections", name, "rc"});
    auto out = value.find("out");
    if (out == value.end()) return failed(JsonError{"missing field `out`"}, {"sections", name});
    if (!out->is_string())
      return failed(JsonError{"invalid type for `out`: expected a string"}, {"sections", name, "out"});
    // The DOM is thrown away afterwards, so the probe texts are moved, not copied.
    envelope.sections.insert_or_assign(name, Section{*rc, std::move(out->get_ref<std::string&>())});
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
  const std::size_t start = output.find(kEnvelopeMarker);
  if (start == std::string_view::npos) return std::unexpected(CollectorParseError{CollectorParseError::NotFound{}});

  // Positions in the reader's messages count from the marker.
  // The envelope, its sections and their two fields are remembered for the messages' positions.
  JsonPositions positions;
  auto document = parse_json_strict(
      output.substr(start),
      {.allow_trailing_text = true, .quote = &redact_and_cut, .positions = &positions, .position_depth = 3});
  if (!document) {
    return std::unexpected(CollectorParseError{CollectorParseError::Malformed{document.error().to_string()}});
  }
  auto envelope = read_envelope(*document, positions);
  if (!envelope) {
    return std::unexpected(CollectorParseError{CollectorParseError::Malformed{envelope.error().to_string()}});
  }
  if (envelope->schema != "cvn.collector") {
    return std::unexpected(
        CollectorParseError{CollectorParseError::Malformed{"unexpected schema '" + envelope->schema + "'"}});
  }
  if (envelope->version != 1) {
    return std::unexpected(CollectorParseError{CollectorParseError::UnsupportedVersion{envelope->version}});
  }
  return build_health_report(envelope->sections);
}

}  // namespace corvane
