// The operating system reached past its layer.
#include <sys/stat.h>
