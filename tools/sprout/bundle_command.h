// `sprout bundle`: builds the asset bundles of a content folder and the folder's manifest bundle.
// Declared with the other commands in tools/sprout/commands.h (sprout::tools::RunBundle).
#pragma once

#include "tools/sprout/commands.h"
