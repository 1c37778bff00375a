#include "SelfTestTable.h"

namespace vrax {

const SelfTestRow SelfTestTable[kSelfTestRows] = {
#include "SelfTestTable.inc"
};

const bool SelfTestRowConfirmed[kSelfTestRows] = {
#include "SelfTestConfirmed.inc"
};

}  // namespace vrax
