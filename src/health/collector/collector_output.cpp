#include "health/collector/collector_output.h"

#include "health/collector/collector_text.h"
#include "security/redaction.h"
#include "util/json_reader.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::string_view kEnvelopeMarker = R"({"schema":"cvn.collector")";

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// A fault of the envelope's shape and the value it was found at.
struct ShapeError {
  JsonError error;
  JsonPath path;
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

CollectorParseError malformed_json(const JsonError& error) {
  return CollectorParseError{CollectorParseError::Malformed{error.to_string()}};
}

std::expected<Envelope, ShapeError> read_envelope(Json& document) {
  const auto failed = [](JsonError error, JsonPath path) {
    return std::unexpected(ShapeError{std::move(error), std::move(path)});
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

// Where a shape fault lies is worked out only once there is one: the envelope is read again,
// this time remembering where the envelope, its sections and their two fields end, which costs
// more than the whole first reading.
JsonError place_shape_error(std::string_view text, const JsonParseOptions& options, ShapeError fault) {
  JsonPositions positions;
  JsonParseOptions remembering = options;
  remembering.positions = &positions;
  remembering.position_depth = 3;
  if (!parse_json_strict(text, remembering)) return std::move(fault.error);
  return placed(std::move(fault.error), positions, std::move(fault.path));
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
  const std::string_view text = output.substr(start);
  const JsonParseOptions options{.allow_trailing_text = true, .quote = &redact_and_cut};
  auto document = CVN_TRY(parse_json_strict(text, options), malformed_json);
  auto envelope = read_envelope(document);
  if (!envelope) return std::unexpected(malformed_json(place_shape_error(text, options, std::move(envelope.error()))));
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
