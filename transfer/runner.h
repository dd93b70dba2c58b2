#pragma once
// Runs a transfer script command by command, stopping at the first command that fails.
#include <ostream>
#include <string>

#include "transfer/sessionlog.h"

namespace veldra::transfer {

// True when every command succeeded. Errors go to `err` and into the log.
bool runScript(const std::string &scriptText, SessionLog &log, std::ostream &err);

// The program: /script=<file> [/log=<file>] [/timelimit=<ms>]; exit code 0 when every command
// succeeded. With a time limit it ends itself (SIGALRM) once that many milliseconds passed.
int transferMain(int argc, char **argv);

}   // namespace veldra::transfer
