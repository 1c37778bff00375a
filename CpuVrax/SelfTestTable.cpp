#include "SelfTestTable.h"

namespace vrax {

const SelfTestRow SelfTestTable[kSelfTestRows] = {
#include "SelfTestTable.inc"
};

}  // namespace vrax
