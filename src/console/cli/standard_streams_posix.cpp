/*
 * An empty ConnectStandardStreams: on POSIX there is nothing to connect.
 */
#include "console/cli/standard_streams.h"

void ConnectStandardStreams() {}
