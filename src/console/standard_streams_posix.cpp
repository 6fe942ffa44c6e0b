/*
 * On POSIX there is nothing to connect, so this does nothing.
 */
#include "console/standard_streams.h"

void ConnectStandardStreams() {}
