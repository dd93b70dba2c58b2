// An include from a lower folder into a higher one.
#include "store/table.h"
#include "ui/kolona.h"
