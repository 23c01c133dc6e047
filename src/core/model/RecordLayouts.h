#pragma once

#include "store/BoxCodec.h"

namespace vantle {

// Registers the stored layout of every record kind under its type number.
void registerRecordLayouts(TypeRegistry &types);

} // namespace vantle
