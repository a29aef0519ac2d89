// Termination requests by signal. SIGINT (Ctrl-C) and SIGTERM only record
// the request, so that a program can stop its own work at a point of its
// choosing (between two files, never inside a write) and clean up as it
// does for any other stop, instead of dying with half-written files and its
// working folders left behind.
#pragma once

namespace HV::PAL {

// Installs handlers for SIGINT and SIGTERM that record the request and do
// nothing else; system calls they interrupt go on (SA_RESTART). A second
// call while watching does nothing. False, with the earlier handlers put
// back, when a handler cannot be installed.
bool watchTerminationSignals();

// True once SIGINT or SIGTERM arrived while watching, on any thread.
bool terminationRequested();

// Puts back the handlers that were there before watching and forgets a
// request; for tests, which watch more than once in one process.
void stopWatchingTerminationSignals();

}  // namespace HV::PAL
