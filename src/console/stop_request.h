// A request to stop the program from outside: SIGINT or SIGTERM on POSIX,
// Ctrl+C, Ctrl+Break or the console being closed on Windows.
#pragma once

// Starts watching for the requests; afterwards they no longer end the
// process at once but set the flag that StopRequested reads.
void WatchStopRequests();
bool StopRequested();
// Tells the platform that the program has stopped cleanly (Windows waits for
// this before it ends a process whose console is being closed).
void StoppedCleanly();
