#pragma once
// The mailer's own queues, read by the netmail pass: FrontDoor's
// "FILQUEUE.FD" (files re-routed to holding directories or e-mail, every
// queued file kept from the purge) and DBridge's "Q-*.*" lists (queued files
// of the "Queue path" and "Tic path" kept from the purge).

namespace veldra {

// FrontDoorSTQ with a mailer directory.
void ScanFrontDoorQueue();
// DBridgeMode with a mailer directory.
void ScanDBridgeQueues();

}  // namespace veldra
