// Ctrl-C and SIGTERM. The signal handler only writes a byte to a pipe; a
// watcher thread reads it and calls qmxCancelIo while a connection stands, so
// that a waiting capture or a firmware download ends through the SDK and the
// connection is closed as usual. A second signal ends the program at once.
#pragma once

namespace qmxtool {

void InstallInterruptHandling();
// A signal came.
bool Interrupted();
// Marks the span between a connect's success and the start of the disconnect,
// the only time in which the watcher may call qmxCancelIo.
void SetConnected(bool connected);
// Marks a connect in progress: a signal then ends the program at once with
// 130, as a connect (the rate search) cannot be cancelled through the SDK.
void SetConnecting(bool connecting);

}  // namespace qmxtool
