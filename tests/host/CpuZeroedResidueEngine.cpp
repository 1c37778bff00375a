// The CPU engine with one fault: after the last squaring of every
// Lucas-Lehmer test the result is wiped to zero, so the residue read back is
// wrong while no squaring has seen anything amiss.
#include "CpuEntry.h"
#include "LucasTest.h"
#include "SelfTestTable.h"

namespace {

void ZeroAfterLastSquaring(Gwhandle& h, gwnum x, uint64_t squaring) {
    for (const vrax::SelfTestRow& row : vrax::SelfTestTable) {
        if (row.exponent != h.exponent) continue;
        if (squaring + 1 != row.iterations) return;
        size_t count = 0;
        double* digits = gwraw_data_for_test(&h, x, &count);
        for (size_t i = 0; digits && i < count; ++i) digits[i] = 0.0;
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    vrax::SetSquaringHookForTest(&ZeroAfterLastSquaring);
    return vrax::CpuVraxMain(argc, argv);
}
