#pragma once

namespace vantle {

// Registers the pictures compiled into the interface library (it is linked statically).
void initUiResources();

} // namespace vantle
