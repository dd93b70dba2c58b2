// Console transfer program run by the start-up's SSH update check.
#include "transfer/runner.h"

int main(int argc, char **argv) { return veldra::transfer::transferMain(argc, argv); }
