#pragma once

namespace vantle {

// Registers the record services, in start-up order; each opens its box and loads its list.
// The layouts of all records are registered with the store before, so no box content is
// decoded without them.
void registerRecordServices();

} // namespace vantle
