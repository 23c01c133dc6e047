#pragma once

namespace vantle {

// Gives the heap's free pages back to the system a moment after a burst of work (start-up, a
// session connecting or closing): the allocator keeps what was freed for later use, and after
// start-up that is several megabytes a desktop program never needs again. Calls within the
// delay are joined into one trim. Interface thread only.
void trimHeapSoon();

} // namespace vantle
