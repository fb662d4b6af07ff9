// For the tests and benchmarks of this library only; kept out of the installed headers.
#pragma once

namespace Qo {

// Back to uncalibrated, so that tests can calibrate again.
void ResetTimerCalibrationForTests();

}  // namespace Qo
