// Bar code capture shared by the two exported captures.
#pragma once

#include <cstdint>

#include "qmxImgrSdk.h"

namespace qmx {

// The capture of qmxCaptureRawBarcode.
Result_t Capture(BarcodeData_t* record, uint32_t timeOut, int32_t wait);
// Forgets the temporary trigger time-out (a new connection).
void ResetCaptureState();
// The budget of a capture without a time limit (300 s); 0 restores it. For tests.
void SetUnlimitedCaptureBudgetForTest(uint32_t ms);

}  // namespace qmx
