// The simulated imager's operator: scans the host did not ask for.
#include "imager_sim/device.h"

namespace imgsim {

void Device::scan(const Barcode& code) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Emission> out;
  const auto now = Clock::now();
  model_.hardwareTrigger(true, now, out);
  model_.queueBarcode(code, now, out);
  // A read that ended with the code needs no release of its own; one still
  // running (decode-multiple mode) ends with the trigger.
  model_.hardwareTrigger(false, now, out);
  enqueue(out, now, false);
}

long Device::probesAnswered() const {
  std::lock_guard<std::mutex> lk(mu_);
  return probesAnswered_;
}

}  // namespace imgsim
