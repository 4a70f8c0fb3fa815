#pragma once

#include "shell/embedded_assets.h"

namespace corvane {

// The interface build, generated into the desktop program at build time.
EmbeddedAssetTable embedded_asset_table();

}  // namespace corvane
