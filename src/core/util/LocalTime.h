#pragma once

namespace vantle {

// Without TZ, the C library checks the zone file on disk at every local-time conversion;
// decoding a box of dated records then spends most of its time in stat(). Naming the system
// zone file once keeps local times exact and makes the conversions cheap. Call at start-up,
// before any thread starts.
void pinLocalTimeZone();

} // namespace vantle
