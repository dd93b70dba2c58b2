// A test may not reach above the folder it tests either.
#include <vector>

#include "store/table.h"
