#include "robots/mailer_queue_scan.h"

namespace veldra {

void ScanFrontDoorQueue() {}
void ScanDBridgeQueues() {}

}  // namespace veldra
