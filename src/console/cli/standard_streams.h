// Standard output and standard error for a program that is also a windowed
// one: on Windows a windowed program starts without a console, so that what
// it writes for the command line would go nowhere.
#pragma once

// Makes standard output and standard error reach the console of the program
// that started this one, where they do not lead anywhere yet (a file or a
// pipe given by the starter is kept). Nothing to do on POSIX systems.
void ConnectStandardStreams();
