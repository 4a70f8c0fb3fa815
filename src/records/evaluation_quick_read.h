#pragma once

#include <optional>
#include <string_view>

#include "records/evaluation.h"

namespace corvane {

// Reads an evaluation in exactly the form evaluation_to_json writes (the keys it writes, each
// once, doubles with a fraction or null, nothing after the document) straight into the record,
// without building a document first. Anything else gives none, also text that the full reader
// would accept, so the caller then reads it the full way.
std::optional<Evaluation> quick_read_evaluation_json(std::string_view text);

}  // namespace corvane
