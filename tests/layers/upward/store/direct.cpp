// The operating system reached past its layer.
#include <string>
#include <sys/stat.h>
