#include "VramTestContext.h"

namespace vrax {

VramTestContext& GetVramTestContext() { return ProcessContext<VramTestContext>(); }

bool SyncSharedBlock(VramTestContext& ctx) { return ExchangeSharedBlock(ctx); }

}  // namespace vrax
